// kestrin_ofx_host BUNDLE [--render [WxH]] [--rounds N] [--no-thread-suite]: loads an OpenFX
// bundle with the headless test host and lists its effects, contexts, clips and parameters;
// with --render, renders every effect once in its general context on WxH images (default 6x4),
// on two threads of the host's multi-thread suite (none with --no-thread-suite). With
// --rounds N it does all that N times, each time unloading the bundle and closing its binary as
// an application does at a plug-in rescan, then lives one second more: a bundle that leaves a
// thread of its own running after it is closed takes the process down in that time.
// Exits 1 when the bundle does not load, an effect fails, or the plug-in broke a rule.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "ofx/ofxhost/ofx_host.h"

namespace {

int Usage() {
  std::cerr << "usage: kestrin_ofx_host BUNDLE [--render [WxH]] [--rounds N] "
               "[--no-thread-suite]\n";
  return 2;
}

// One load, listing, optional render of every effect and unload; the number of failures.
int Round(const char* bundle, bool render, int width, int height, bool threadSuite) {
  ofxhost::Options options;
  options.threads = 2;
  options.multiThreadSuite = threadSuite;
  options.renderUnconnectedRequired = false;
  ofxhost::Host host(options);
  if (!host.Load(bundle)) {
    std::cerr << host.Error() << "\n";
    return 1;
  }
  std::cout << host.Effects().size() << " effects\n" << host.Listing();
  int failed = 0;
  if (render) {
    for (const ofxhost::EffectInfo& e : host.Effects()) {
      auto inst = host.Create(e.identifier, kOfxImageEffectContextGeneral);
      if (!inst) continue;
      for (const ofxhost::ClipInfo& c : e.contexts.at(kOfxImageEffectContextGeneral).clips) {
        if (c.name == kOfxImageEffectOutputClipName) continue;
        auto frame = ofxhost::Frame::Make({0, 0, width, height});
        for (size_t i = 0; i < frame->storage.size(); ++i)
          frame->storage[i] = 0.25f + 0.125f * static_cast<float>(i % 7);
        inst->Connect(c.name, frame);
      }
      const ofxhost::RenderResult r = inst->Render();
      double sum = 0.0;
      if (r.output)
        for (int y = r.output->bounds.y1; y < r.output->bounds.y2; ++y)
          for (int x = r.output->bounds.x1; x < r.output->bounds.x2; ++x)
            for (int k = 0; k < 4; ++k) sum += r.output->At(x, y)[k];
      std::cout << "render " << e.identifier << " status " << r.status << " sum " << sum
                << (r.identity.empty() ? "" : " identity " + r.identity) << "\n";
      if (r.status != kOfxStatOK) ++failed;
    }
  }
  for (const std::string& v : host.Violations()) {
    std::cerr << "violation: " << v << "\n";
    ++failed;
  }
  return failed;  // the host unloads the bundle and closes its binary as it goes
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  bool render = false, threadSuite = true;
  int width = 6, height = 4, rounds = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--render") {
      render = true;
      if (i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
        if (width < 1 || height < 1 || width > 16384 || height > 16384) return Usage();
        ++i;
      }
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 1 || rounds > 1000) return Usage();
    } else if (a == "--no-thread-suite") {
      threadSuite = false;
    } else {
      return Usage();
    }
  }
  int failed = 0;
  for (int r = 0; r < std::max(rounds, 1); ++r)
    failed += Round(argv[1], render, width, height, threadSuite);
  if (rounds > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  return failed ? 1 : 0;
}
