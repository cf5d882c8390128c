// Who called a command: the calling window's label and its web view's current address.
#pragma once

#include <optional>
#include <string>

namespace tessary::desktop {

class Caller {
 public:
  virtual ~Caller() = default;
  virtual std::string label() const = 0;
  // Nothing when the view's address cannot be read.
  virtual std::optional<std::string> address() const = 0;
};

}  // namespace tessary::desktop
