// Output that is whole or absent: a file written under a temporary name and
// renamed into place, and a folder of files that belong together swapped in
// as a whole, so that a run killed or failing midway leaves the previous
// output as it was. Nothing here follows a symbolic link in the output.
#ifndef KELVRA_APPS_OUTPUT_FILES_HPP
#define KELVRA_APPS_OUTPUT_FILES_HPP

#include <filesystem>
#include <string>
#include <vector>

namespace kelvra::cli {

// Writes `text` to `path` through a fresh file beside it, flushed to disk
// and renamed over `path`, which a symbolic link there does not redirect;
// creates the folder when missing. Throws std::runtime_error when a step
// fails, leaving `path` as it was.
void write_file_atomically(const std::filesystem::path& path,
                           const std::string& text);

// The folder `--out DIR` names, replaced as a whole by a run: the files are
// written into a private sibling folder, which commit() swaps in for DIR.
class OutputFolder {
 public:
  // `names` are the files a run writes there. Throws UsageError when DIR is
  // a symbolic link, not a folder, the working folder, or holds anything
  // but those names, as replacing it would lose what it holds.
  OutputFolder(const std::filesystem::path& folder,
               std::vector<std::string> names);
  // Removes the staging folder of a run that did not commit.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // The folder as the user named it.
  const std::filesystem::path& path() const { return folder_; }
  // The empty private folder to write the set into, created (with DIR's
  // parent) on the first call. Throws std::runtime_error when it cannot be.
  const std::filesystem::path& staging();
  // Flushes the staged files to disk and puts the staging folder in DIR's
  // place, then removes the previous set. Throws std::runtime_error when
  // the staging folder holds other names or a step fails, DIR unchanged.
  void commit();

 private:
  std::filesystem::path folder_;
  std::vector<std::string> names_;
  std::filesystem::path staging_;
};

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_OUTPUT_FILES_HPP
