// What every example program shares: its one optional argument, a folder of
// mu.csv and cov.csv (and assets.txt), and its exit statuses: 0 on success,
// 1 when the inputs cannot be read or no answer was found, 2 for bad usage.
#ifndef KELVRA_EXAMPLES_EXAMPLE_MAIN_HPP
#define KELVRA_EXAMPLES_EXAMPLE_MAIN_HPP

#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace kelvra::examples {

// One ticker a line from DIR/assets.txt, or 1…n when it does not hold n.
inline std::vector<std::string> tickers(const std::string& dir, std::size_t n) {
  std::vector<std::string> names;
  std::ifstream in(dir + "/assets.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    names.push_back(line);
  }
  if (names.size() == n) return names;
  names.clear();
  for (std::size_t i = 1; i <= n; ++i) names.push_back(std::to_string(i));
  return names;
}

// Runs run(DIR) with DIR the one argument, else the sample folder
// `sample` under data/; prints `usage` for --help or more arguments, and
// "program: message" for an exception run throws.
inline int example_main(const char* program, const char* usage,
                        const char* sample, int argc, char** argv,
                        int (*run)(const std::string& dir)) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc > 2 || first == "--help" || first == "-h") {
    std::cout << usage;
    return argc > 2 ? 2 : 0;
  }
  try {
    return run(argc == 2 ? first : std::string(KELVRA_DATA_DIR "/") + sample);
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace kelvra::examples

#endif  // KELVRA_EXAMPLES_EXAMPLE_MAIN_HPP
