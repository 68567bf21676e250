// The system's LAPACK, opened on first use rather than linked: OpenBLAS
// alone costs a process 5 to 9 ms at start (its relocations and its
// threads), more than a whole small solve.
#ifndef KELVRA_LINALG_LAPACK_HPP
#define KELVRA_LINALG_LAPACK_HPP

namespace kelvra::linalg {

// The LAPACK and BLAS routines kelvra calls, Fortran's calling convention.
struct Lapack {
  void (*dpotrf)(const char* uplo, const int* n, double* a, const int* lda,
                 int* info);
  void (*dtrtri)(const char* uplo, const char* diag, const int* n, double* a,
                 const int* lda, int* info);
  void (*dtrsm)(const char* side, const char* uplo, const char* transa,
                const char* diag, const int* m, const int* n,
                const double* alpha, const double* a, const int* lda, double* b,
                const int* ldb);
  void (*dsymv)(const char* uplo, const int* n, const double* alpha,
                const double* a, const int* lda, const double* x,
                const int* incx, const double* beta, double* y,
                const int* incy);
  void (*dsyrk)(const char* uplo, const char* trans, const int* n, const int* k,
                const double* alpha, const double* a, const int* lda,
                const double* beta, double* c, const int* ldc);
  void (*dsyevr)(const char* jobz, const char* range, const char* uplo,
                 const int* n, double* a, const int* lda, const double* vl,
                 const double* vu, const int* il, const int* iu,
                 const double* abstol, int* m, double* w, double* z,
                 const int* ldz, int* isuppz, double* work, const int* lwork,
                 int* iwork, const int* liwork, int* info);
  void (*dtrsv)(const char* uplo, const char* trans, const char* diag,
                const int* n, const double* a, const int* lda, double* x,
                const int* incx);
  void (*dgemv)(const char* trans, const int* m, const int* n,
                const double* alpha, const double* a, const int* lda,
                const double* x, const int* incx, const double* beta, double* y,
                const int* incy);
};

// The routines, LAPACK opened at the first call (its symbols global, so
// that OpenBLAS's own calls can be found by name). Each is looked up through
// the global scope, so that a program's own definition comes first, as it
// would for a linked LAPACK. Throws std::runtime_error, with the loader's
// words, when LAPACK cannot be opened or lacks one of them.
const Lapack& lapack();

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_LAPACK_HPP
