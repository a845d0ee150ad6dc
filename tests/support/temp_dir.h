// A fresh folder under the system's temporary folder, removed with everything in it at the
// end of the test.
#pragma once

#include <string>

namespace bw {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole of the file at `path`, byte for byte; empty when it cannot be read.
std::string contents_of(const std::string& path);

}  // namespace bw
