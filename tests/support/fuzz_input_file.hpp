// The file through which a fuzzer hands each input to a reader of files.
#ifndef KELVRA_TESTS_FUZZ_INPUT_FILE_HPP
#define KELVRA_TESTS_FUZZ_INPUT_FILE_HPP

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelvra::testing {

// "<temporary directory>/<stem>.<process id>.csv": one name per process, so
// that parallel fuzzing jobs never share a file.
inline std::string fuzz_input_file(const std::string& stem) {
  return (std::filesystem::temp_directory_path() /
          (stem + "." + std::to_string(getpid()) + ".csv"))
      .string();
}

// Writes the bytes unchanged over the file `name`; aborts, which libFuzzer
// reports as a crash, when it cannot.
inline void write_fuzz_input(const std::string& name,
                             const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
    std::abort();
  }
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_FUZZ_INPUT_FILE_HPP
