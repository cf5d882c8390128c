// Who called a command: the calling window's label and its web view's current address.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tessary::desktop {

class Caller {
 public:
  virtual ~Caller() = default;
  virtual std::string label() const = 0;
  // Nothing when the view's address cannot be read.
  virtual std::optional<std::string> address() const = 0;
};

// A caller as it was when its message arrived: a bridge that can read the view only on its
// own thread takes both values there and hands this to the command.
class RecordedCaller final : public Caller {
 public:
  RecordedCaller(std::string label, std::optional<std::string> address)
      : label_(std::move(label)), address_(std::move(address)) {}
  std::string label() const override { return label_; }
  std::optional<std::string> address() const override { return address_; }

 private:
  std::string label_;
  std::optional<std::string> address_;
};

}  // namespace tessary::desktop
