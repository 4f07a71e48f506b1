// Commands of the host program. Each later module adds its own.
#pragma once
#include <string>
#include <vector>

struct Command {
    const char *name;
    const char *summary;
    const char *usage;
    const char *help;
    int (*run)(const std::vector<std::string> &args);
};

// Every command, in the order registered.
const std::vector<Command> &commands();

// Adds a command; tools/*_commands.cpp files call it from a static
// initialiser: static const bool registered = registerCommand({...});
bool registerCommand(const Command &c);

// Loads a module or prints why not; null on failure.
struct QhModule;
const QhModule *requireModule(const char *name);
// A rasterio export, or null (after a message) when missing.
void *requireSymbol(const char *module, const char *symbol);
