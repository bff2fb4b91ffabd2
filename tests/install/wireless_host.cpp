// A host program of its own: loads the plug-in through the front API and runs Wireless. It
// declares its own Image, Request and Tag at global scope beside the installed headers, which
// keep their names in namespaces.
#include <kestrin/front.h>
#include <kestrin/locations.h>

struct Image {
  int w, h;
};
struct Request {
  Image frame;
};
using Tag = const char*;
constexpr Tag INP_Default = "default";

int main() {
  using namespace kestrin::front;
  const Request request{Image{2, 2}};
  LoadDefaultPlugin();
  Tool wireless(FindToolOrRefuse("Wireless"));
  ImageRef image = NewImage(request.frame.w, request.frame.h);
  image->Fill(0.25f, 0.5f, 0.75f, 1.0f);
  wireless.SetImage("Input", image);
  const RunResult result = wireless.Run();
  const ::Image& size = request.frame;
  return result.output && result.output->Width() == size.w &&
                 result.output->Pixel(1, 1).G == 0.5f && INP_Default[0] == 'd'
             ? 0
             : 1;
}
