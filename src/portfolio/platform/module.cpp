#include "portfolio/platform/module.hpp"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace kelvra::portfolio::detail {
namespace {

// The folder of the library this function is compiled into, with a final
// '/': the build tree's and an install's alike, as the modules are built
// and installed beside it.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 ||
      info.dli_fname == nullptr)
    return "";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

void* module_entry(const char* module, const char* entry) {
  // dlopen and dlerror are thread-safe, but dlerror's text is the last
  // failure of any thread's.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const std::string path = own_folder() + module;
  // Local: the module's own dependencies stay out of the global scope.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw std::runtime_error("cannot open " + path + ": " + dlerror());
  void* address = dlsym(handle, entry);
  if (address == nullptr)
    throw std::runtime_error(path + " has no entry " + entry);
  return address;
}

}  // namespace kelvra::portfolio::detail
