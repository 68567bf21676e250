// A fresh folder under the system's temporary directory for the files a
// test or benchmark writes, removed with them when the object goes.
#ifndef KELVRA_TESTS_TEMPORARY_FOLDER_HPP
#define KELVRA_TESTS_TEMPORARY_FOLDER_HPP

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelvra::testing {

class TemporaryFolder {
 public:
  // A new folder named "<prefix>-XXXXXX"; throws std::runtime_error when it
  // cannot be made.
  explicit TemporaryFolder(const std::string& prefix = "kelvra") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX"))
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a folder from " + pattern);
    }
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes the bytes unchanged to a new file in the folder and returns its
  // path; throws std::runtime_error when the file cannot be written.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    if (!(std::ofstream(file, std::ios::binary) << bytes)) {
      throw std::runtime_error("cannot write " + file.string());
    }
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_TEMPORARY_FOLDER_HPP
