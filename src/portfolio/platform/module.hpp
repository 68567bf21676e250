// Parts of the library that pull in large dependencies (Ipopt, ALGLIB, Clp)
// live in modules beside libkelvra_portfolio.so, opened on first use: a
// process that never calls them never loads those libraries.
#ifndef KELVRA_PORTFOLIO_MODULE_HPP
#define KELVRA_PORTFOLIO_MODULE_HPP

// Marks a module's entry: a C name, in the module's dynamic symbol table.
#define KELVRA_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

namespace kelvra::portfolio::detail {

// The address of `entry` in the module file `module` (a file name such as
// "libkelvra_ipopt.so"), looked for in the folder of the library holding
// this code, opened at the first call and kept open. Throws
// std::runtime_error naming the file and the loader's words when the module
// cannot be opened or lacks the entry.
void* module_entry(const char* module, const char* entry);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_MODULE_HPP
