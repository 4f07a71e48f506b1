// Commands of the host program. Each later module adds its own.
#pragma once
#include <string>
#include <type_traits>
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
// An export of a module, or null (after a message) when missing.
void *requireSymbol(const char *module, const char *symbol);

// Export `fn` of `module`, typed from the declaration in the module's own
// header, so a call through it is checked by the compiler:
//   auto info = QH_MODULE_EXPORT("rasterio", imageDLM_readFileInfo);
#define QH_MODULE_EXPORT(module, fn) reinterpret_cast<decltype(&fn)>(requireSymbol(module, #fn))

// Fills a function-pointer `slot` with export `fn` of `module`; the slot
// must have the header's type. True when found.
#define QH_BIND_EXPORT(module, slot, fn)                                                  \
    ([&] {                                                                                \
        static_assert(std::is_same_v<std::remove_reference_t<decltype(slot)>, decltype(&fn)>, \
                      #fn ": the slot's type is not the module's declaration");           \
        return ((slot) = QH_MODULE_EXPORT(module, fn)) != nullptr;                        \
    }())
