// Every symbol of a module comes from its core library.
