# Times R's quadprog (solve.QP) on the programs that
# engine_matrix_benchmark --write-problems wrote:
#   minimise (1/2) x'Qx + c'x  s.t.  rowLower <= Ax <= rowUpper,
#   lower <= x <= upper,
# the equal-sided rows as quadprog's equalities, then each finite other side
# as a ">=" column. Prints "quadprog ID SECONDS OBJECTIVE ITERATIONS" per
# program: the median time of one solve over batches of at least 20 ms (one
# solve when it takes over a second). quadprog needs Q positive definite:
# a program it refuses (the turnover case's zero block) is skipped, with a
# line on stderr.
# Usage: Rscript quadprog_matrix.R DIR
suppressPackageStartupMessages(library(quadprog))

args <- commandArgs(trailingOnly = TRUE)
directory <- args[[1]]

read_doubles <- function(id, name, count) {
  readBin(file.path(directory, id, paste0(name, ".bin")), "double", count,
          size = 8, endian = "little")
}

# `once`: the seconds the first solve took.
median_seconds <- function(solve, once, budget = 0.02, batches = 7) {
  if (once > 1) return(once)
  per_batch <- max(1L, as.integer(budget / max(once, 1e-6)))
  times <- numeric(batches)
  for (b in seq_len(batches)) {
    start <- Sys.time()
    for (k in seq_len(per_batch)) solve()
    times[b] <- as.numeric(Sys.time() - start, units = "secs") / per_batch
  }
  median(times)
}

index <- read.table(file.path(directory, "index.txt"), stringsAsFactors = FALSE,
                    col.names = c("id", "n", "m"))
for (row in seq_len(nrow(index))) {
  p <- index[row, ]
  n <- p$n
  m <- p$m
  dmat <- matrix(read_doubles(p$id, "Q", n * n), n, n)
  dvec <- -read_doubles(p$id, "c", n)
  a <- matrix(read_doubles(p$id, "A", m * n), m, n)
  row_lower <- read_doubles(p$id, "rowLower", m)
  row_upper <- read_doubles(p$id, "rowUpper", m)
  lower <- read_doubles(p$id, "lower", n)
  upper <- read_doubles(p$id, "upper", n)
  equal <- row_lower == row_upper
  up <- !equal & is.finite(row_upper)
  low <- !equal & is.finite(row_lower)
  identity <- diag(n)
  amat <- cbind(t(a[equal, , drop = FALSE]), t(a[low, , drop = FALSE]),
                -t(a[up, , drop = FALSE]),
                identity[, is.finite(lower), drop = FALSE],
                -identity[, is.finite(upper), drop = FALSE])
  bvec <- c(row_lower[equal], row_lower[low], -row_upper[up],
            lower[is.finite(lower)], -upper[is.finite(upper)])
  rm(identity)
  result <- NULL
  solve <- function() {
    result <<- solve.QP(dmat, dvec, amat, bvec, meq = sum(equal))
  }
  start <- Sys.time()
  refused <- tryCatch({ solve(); FALSE }, error = function(e) {
    message("quadprog ", p$id, ": ", conditionMessage(e))
    TRUE
  })
  if (refused) next
  seconds <- median_seconds(solve, as.numeric(Sys.time() - start, units = "secs"))
  cat(sprintf("quadprog %s %.6e %.17g %d\n", p$id, seconds, result$value,
              result$iterations[[1]]))
}
