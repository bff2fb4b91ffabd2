// kestrin_ofx_host BUNDLE [--render]: loads an OpenFX bundle with the headless test host and
// lists its effects, contexts, clips and parameters; with --render, renders every effect once
// in its general context on small images, on two threads of the host's multi-thread suite.
// Exits 1 when the bundle does not load, an effect fails, or the plug-in broke a rule.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "ofx/ofxhost/ofx_host.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kestrin_ofx_host BUNDLE [--render]\n";
    return 2;
  }
  ofxhost::Options options;
  options.threads = 2;
  options.renderUnconnectedRequired = false;
  ofxhost::Host host(options);
  if (!host.Load(argv[1])) {
    std::cerr << host.Error() << "\n";
    return 1;
  }
  std::cout << host.Effects().size() << " effects\n" << host.Listing();
  int failed = 0;
  if (argc > 2 && std::strcmp(argv[2], "--render") == 0) {
    for (const ofxhost::EffectInfo& e : host.Effects()) {
      auto inst = host.Create(e.identifier, kOfxImageEffectContextGeneral);
      if (!inst) continue;
      for (const ofxhost::ClipInfo& c : e.contexts.at(kOfxImageEffectContextGeneral).clips) {
        if (c.name == kOfxImageEffectOutputClipName) continue;
        auto frame = ofxhost::Frame::Make({0, 0, 6, 4});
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
  return failed ? 1 : 0;
}
