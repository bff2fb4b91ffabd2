// A host program of its own: loads the plug-in through the front API and runs Wireless.
#include <kestrin/front.h>
#include <kestrin/locations.h>

int main() {
  using namespace kestrin::front;
  LoadDefaultPlugin();
  Tool wireless(FindToolOrRefuse("Wireless"));
  ImageRef image = NewImage(2, 2);
  image->Fill(0.25f, 0.5f, 0.75f, 1.0f);
  wireless.SetImage("Input", image);
  const RunResult result = wireless.Run();
  return result.output && result.output->Pixel(1, 1).G == 0.5f ? 0 : 1;
}
