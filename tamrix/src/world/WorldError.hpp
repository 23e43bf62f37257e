// The error of a bad world file or run setting: what was wrong and where.
#pragma once

#include <stdexcept>
#include <string>

namespace tamrix {

class WorldError : public std::runtime_error {
 public:
  // `line` and `column` are 1-based; 0 leaves them out of the message.
  WorldError(std::string file, int line, int column, std::string reason);

  const std::string& file() const { return file_; }
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  int line_;
  int column_;
  std::string reason_;
};

}  // namespace tamrix
