# Times R's quadprog (solve.QP) on the programs that
# active_set_benchmark --write-problems wrote:
#   minimise (1/2) x'Qx + c'x  s.t.  sum(x) = 1,  0 <= x <= upper,
# the budget as the one equality, then x >= 0 and -x >= -upper. Prints
# "quadprog ID SECONDS OBJECTIVE" per program: the median time of one solve
# over batches of at least 20 ms (quadprog has no warm start: each solve
# starts from nothing).
# Usage: Rscript quadprog_small.R DIR
suppressPackageStartupMessages(library(quadprog))

args <- commandArgs(trailingOnly = TRUE)
directory <- args[[1]]

read_doubles <- function(id, name, count) {
  readBin(file.path(directory, id, name), "double", count, size = 8,
          endian = "little")
}

median_seconds <- function(solve, budget = 0.02, batches = 7) {
  start <- Sys.time()
  solve()
  once <- as.numeric(Sys.time() - start, units = "secs")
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
                    col.names = c("id", "n", "upper"))
for (row in seq_len(nrow(index))) {
  p <- index[row, ]
  n <- p$n
  dmat <- matrix(read_doubles(p$id, "Q.bin", n * n), n, n)
  dvec <- -read_doubles(p$id, "c.bin", n)
  amat <- cbind(rep(1, n), diag(n), -diag(n))
  bvec <- c(1, rep(0, n), rep(-p$upper, n))
  result <- NULL
  solve <- function() result <<- solve.QP(dmat, dvec, amat, bvec, meq = 1)
  seconds <- median_seconds(solve)
  cat(sprintf("quadprog %s %.6e %.17g\n", p$id, seconds, result$value))
}
