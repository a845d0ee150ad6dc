#include "platform/error.h"

namespace bw {

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Fetch:
      return "fetch: " + text_;
    case Kind::Database:
      return "database: " + text_;
    case Kind::Text:
    case Kind::Message:
      break;
  }
  return text_;
}

std::ostream& operator<<(std::ostream& out, const AppError& error) { return out << error.display(); }

}  // namespace bw
