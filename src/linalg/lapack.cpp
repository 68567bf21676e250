/*
 * Opens the library at the first call of lapack() and fills a table of function pointers that
 * later calls share.
 */
#include "linalg/lapack.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace kelvra::linalg {
namespace {

template <typename Function>
void find(Function& function, const char* name) {
  void* symbol = dlsym(RTLD_DEFAULT, name);
  if (symbol == nullptr)
    throw std::runtime_error(std::string(KELVRA_LAPACK_LIBRARY " has no ") +
                             name);
  function = reinterpret_cast<Function>(symbol);
}

Lapack open_lapack() {
  // This must precede the find calls: RTLD_GLOBAL puts the symbols where RTLD_DEFAULT looks for
  // them.
  if (dlopen(KELVRA_LAPACK_LIBRARY, RTLD_NOW | RTLD_GLOBAL) == nullptr)
    throw std::runtime_error(std::string("cannot open LAPACK: ") + dlerror());
  Lapack routines{};
  find(routines.dpotrf, "dpotrf_");
  find(routines.dtrtri, "dtrtri_");
  find(routines.dtrsm, "dtrsm_");
  find(routines.dsymv, "dsymv_");
  find(routines.dsyrk, "dsyrk_");
  find(routines.dsyevr, "dsyevr_");
  find(routines.dtrsv, "dtrsv_");
  find(routines.dgemv, "dgemv_");
  return routines;
}

}  // namespace

const Lapack& lapack() {
  // Initialised once even with several threads calling; if opening throws, the next call tries
  // again.
  static const Lapack routines = open_lapack();
  return routines;
}

}  // namespace kelvra::linalg
