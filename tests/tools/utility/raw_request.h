// Runs a tool on a request built directly, as a host would hand it over, for values the front
// API refuses (a checkbox at 0.5, a fraction on an integer slider).
#pragma once

#include <map>
#include <string>

#include "tests/support/fixtures.h"

namespace kestrin::test {

using host::Parameter;

struct RawValues {
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> buttons;
  std::map<std::string, Image*> images;
};

// Inputs not named take their defaults; images not named are unconnected. Returns the output,
// empty when the tool set none.
inline front::ImageRef RunRaw(front::Tool& tool, const RawValues& values) {
  Request request(tool.Op());
  for (const front::InputInfo& info : tool.Inputs()) {
    if (info.IsNumber()) {
      const auto it = values.numbers.find(info.id);
      request.SetInputValue(
          *info.input, new Number(it != values.numbers.end() ? it->second : info.defaultValue));
    } else if (info.shape == front::Shape::MultiButton) {
      const auto it = values.buttons.find(info.id);
      request.SetInputValue(*info.input, new FuIDParam(FuID(it != values.buttons.end()
                                                                ? it->second.c_str()
                                                                : info.defaultButton.c_str())));
    } else if (info.IsImage()) {
      const auto it = values.images.find(info.id);
      if (it != values.images.end()) {
        it->second->Use();
        request.SetInputValue(*info.input, it->second);
      }
    }
  }
  tool.Op().Process(&request);
  Parameter* out = request.OutputValue(*tool.Op().Outputs().front());
  return front::ImageRef::Share(dynamic_cast<Image*>(out));
}

}  // namespace kestrin::test
