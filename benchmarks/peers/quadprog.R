# Times R's quadprog (solve.QP) on the problems that
# dense_qp_benchmark --write-problems wrote:
#   minimise (lambda/2) x'Sx - mu'x  s.t.  sum(x) = 1,  0 <= x <= upper,
# the budget as the one equality, then x >= 0 and -x >= -upper. Prints
# "quadprog ID SECONDS OBJECTIVE" per problem: the median time of one solve
# over batches of at least 20 ms.
suppressPackageStartupMessages(library(quadprog))

args <- commandArgs(trailingOnly = TRUE)
directory <- args[[1]]

load_set <- function(name, n) {
  sigma <- readBin(file.path(directory, name, "sigma.bin"), "double", n * n, size = 8, endian = "little")
  mu <- readBin(file.path(directory, name, "mu.bin"), "double", n, size = 8, endian = "little")
  list(sigma = matrix(sigma, n, n), mu = mu)
}

median_seconds <- function(solve, budget = 0.02, batches = 5) {
  start <- Sys.time()
  solve()
  once <- as.numeric(Sys.time() - start, units = "secs")
  if (once > 1.0) return(once)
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
                    col.names = c("id", "set", "n", "lambda", "upper"))
cache <- list()
for (row in seq_len(nrow(index))) {
  p <- index[row, ]
  if (is.null(cache[[p$set]])) cache[[p$set]] <- load_set(p$set, p$n)
  data <- cache[[p$set]]
  n <- p$n
  dmat <- p$lambda * data$sigma
  amat <- cbind(rep(1, n), diag(n), -diag(n))
  bvec <- c(1, rep(0, n), rep(-p$upper, n))
  result <- NULL
  solve <- function() result <<- solve.QP(dmat, data$mu, amat, bvec, meq = 1)
  seconds <- median_seconds(solve)
  cat(sprintf("quadprog %s %.6e %.17g\n", p$id, seconds, result$value))
}
