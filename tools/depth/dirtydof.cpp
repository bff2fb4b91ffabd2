// DirtyDof: a depth-dependent gather blur. Each pixel averages a fixed pattern of random
// samples from the square of +-R pixels around it, taking those whose own blur circle reaches
// it; from the near limit on, only samples nearer the camera, so a defocused foreground
// spills over sharper background and not the reverse. With "Do Blur" off it outputs each
// pixel's blur diameter instead.
#include "tools/depth/dirtydof.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tools/depth/focalc.h"

namespace kestrin {

double BlurDiameter(float z, int f, double N, double Smm) {
  const double fd = static_cast<double>(f);
  const double D = std::fabs(static_cast<double>(z) * 1000);
  return std::fabs(((fd / N) * fd) * (D - Smm) / ((Smm - fd) * D));
}

std::vector<DofOffset> DrawDofOffsets(int count, double R) {
  std::vector<DofOffset> offsets(static_cast<size_t>(std::max(count, 0)));
  srand(50);
  for (DofOffset& o : offsets) {
    const int r1 = rand();
    const int r2 = rand();
    o.dy = ((r1 % 200) / 100.0 - 1) * R;
    o.dx = ((r2 % 200) / 100.0 - 1) * R;
  }
  return offsets;
}

namespace {

inline int Clamp(int v, int hi) {
  return v < 0 ? 0 : (v > hi ? hi : v);
}

}  // namespace

const char* DirtyDof::BuildDate() {
  return __DATE__;
}

DirtyDof::DirtyDof(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Dirty Depth Of Field", "DirtyDOF");
  mDoBlur = Checkbox("Do Blur", "DoBlur", 1.0);
  mSamples = Slider("Circular Samples", "cSamples",
                    {Integer(), MaxAllowed(500.0), MinAllowed(3.0), Default(20.0)});
  // Kept on the page for saved compositions; it changes nothing.
  mBleedThreshold = Slider("Bleed Threshold", "BleedThreshold",
                           {MaxAllowed(100.0), MinAllowed(0.5), Default(7.0)});
  mPlaneOfFocus = ColourChannel("Plane Of Focus (m)", "PlaneOfFocus",
                                {Default(9.107735), ControlGroup(1), ControlChannel(0)});
  mFocalLength = Slider("FocalLength", "FocalLength",
                        {MinAllowed(4.0), MaxAllowed(400.0), Default(50.0), Integer()});
  mFstop = Slider("Fstop", "Fstop", {MinAllowed(0.0), Default(2.8)});
  mApertureWidth =
      Slider("Aperture Width (inch)", "ApertureWidth", {MinAllowed(0.0), Default(0.98)});
  mApertureHeight =
      Slider("Aperture Height (inch)", "ApertureHeight", {MinAllowed(0.0), Default(0.735)});
  mImage = ImageInput("Image", "Image", 1, 1);
  mZdepth = ImageInput("Zdepth", "Zdepth", 2, 1);
  mOutput = MainOutput();
}

void DirtyDof::Process(Request* req) {
  Image* colour = GetImage(mImage, req);
  Image* depth = GetImage(mZdepth, req);
  if (!colour || !depth) return;

  Frame& F = mFrame;
  const EndOfFrame end(F, &Frame::out);  // its tables are 12 bytes a pixel
  F.colour = colour;
  F.depth = depth;
  const double planeOfFocus = std::fabs(GetNumber(mPlaneOfFocus, req));
  F.Smm = planeOfFocus * 1000;
  F.blur = GetNumber(mDoBlur, req);
  F.Samples = static_cast<int>(GetNumber(mSamples, req));
  F.N = GetNumber(mFstop, req);
  F.f = static_cast<int>(GetNumber(mFocalLength, req));
  const DofFigures figures =
      ComputeDofFigures(static_cast<double>(F.f), planeOfFocus, GetNumber(mApertureWidth, req),
                        GetNumber(mApertureHeight, req), F.N);
  F.CoC = figures.CoC;
  F.DoFN = figures.DoFN;
  F.DoFF = figures.DoFF;
  F.R = 15.0;

  F.out = NewImageLike(colour);
  // The depth pass is read at every position of the colour image; a smaller one leaves the
  // output cleared.
  if (depth->Width() < colour->Width() || depth->Height() < colour->Height()) {
    F.out->Fill(0, 0, 0, 0);
    mOutput->Set(req, std::exchange(F.out, nullptr));
    return;
  }
  if (F.blur != 0) {
    F.offsets = DrawDofOffsets(3 * F.Samples, F.R);
    // No sample lands more than R pixels right of or below the colour image.
    F.tableWidth = std::min(depth->Width(), colour->Width() + 16);
    F.tableHeight = std::min(depth->Height(), colour->Height() + 16);
    const size_t cells = static_cast<size_t>(F.tableWidth) * F.tableHeight;
    F.absDepth.resize(cells);
    F.reach.resize(cells);
    F.pass = Frame::Pass::Depths;
    DoMultiProcess(req, F.tableHeight);
  }
  // Every output pixel is written below.
  F.pass = Frame::Pass::Rows;
  DoMultiProcess(req, colour->Height());
  mOutput->Set(req, std::exchange(F.out, nullptr));
}

void DirtyDof::ProcessChunk(Request* req, int chunk) {
  (void)req;
  switch (mFrame.pass) {
    case Frame::Pass::Depths:
      DepthsRow(chunk);
      return;
    case Frame::Pass::Rows:
      if (mFrame.blur == 0) {
        DiameterRow(chunk);
      } else {
        BlurRow(chunk);
      }
      return;
  }
}

// A depth pixel's blur diameter depends on that pixel alone: computed once per frame.
// Each chunk fills its own row of the tables.
void DirtyDof::DepthsRow(int y) {
  Frame& F = mFrame;
  const FltPixel* in = F.depth->Row(y);
  const size_t base = static_cast<size_t>(y) * F.tableWidth;
  for (int x = 0; x < F.tableWidth; ++x) {
    const float z = DepthOf(in[x]);
    F.absDepth[base + x] = std::fabs(z);
    F.reach[base + x] = (BlurDiameter(z, F.f, F.N, F.Smm) / F.CoC) * 0.5;
  }
}

void DirtyDof::DiameterRow(int y) {
  const Frame& F = mFrame;
  WalkRow(
      y, F.out,
      [&F](const FltPixel&, const FltPixel& d) {
        const float c = static_cast<float>(BlurDiameter(DepthOf(d), F.f, F.N, F.Smm));
        return FltPixel{c, c, c, c};
      },
      F.colour, F.depth);
}

void DirtyDof::BlurRow(int y) {
  const Frame& F = mFrame;
  const int width = F.colour->Width();
  const int lastColourRow = F.colour->Height() - 1, lastColourColumn = width - 1;
  const int lastTableRow = F.tableHeight - 1, lastTableColumn = F.tableWidth - 1;
  const double yd = y;

  // What each offset gives on this row: the sampled rows and the squared row distance.
  const size_t count = F.offsets.size();
  std::vector<const FltPixel*> colourRow(count);
  std::vector<size_t> tableRow(count);
  std::vector<double> dy2(count);
  for (size_t i = 0; i < count; ++i) {
    const double sy = F.offsets[i].dy + yd;
    const int iy = static_cast<int>(sy);
    colourRow[i] = F.colour->Row(Clamp(iy, lastColourRow));
    tableRow[i] = static_cast<size_t>(Clamp(iy, lastTableRow)) * F.tableWidth;
    const double dy = yd - sy;
    dy2[i] = dy * dy;
  }

  const FltPixel* in = F.colour->Row(y);
  FltPixel* out = F.out->Row(y);
  const float* centreDepth = F.absDepth.data() + static_cast<size_t>(y) * F.tableWidth;
  for (int x = 0; x < width; ++x) {
    const FltPixel P = in[x];
    const float z = centreDepth[x];
    const double xd = x;
    FltPixel A = P;
    double W = static_cast<double>(P.A);
    size_t next = 0;  // the first offset of the next batch
    auto batch = [&](bool depthTest) {
      const size_t end = next + static_cast<size_t>(F.Samples);
      for (size_t i = next; i < end; ++i) {
        const double sx = F.offsets[i].dx + xd;
        const int ix = static_cast<int>(sx);
        const double dx = xd - sx;
        const double distance = std::sqrt(dy2[i] + dx * dx);
        const size_t cell = tableRow[i] + Clamp(ix, lastTableColumn);
        const bool taken = (!depthTest || z > F.absDepth[cell]) && F.reach[cell] > distance;
        const FltPixel& q = taken ? colourRow[i][Clamp(ix, lastColourColumn)] : P;
        A.R += q.R;
        A.G += q.G;
        A.B += q.B;
        A.A += q.A;
        if (q.A > 0) W += static_cast<double>(q.A);
      }
      next = end;
    };
    if (F.Samples > 0) {
      if (F.DoFF >= static_cast<double>(z) && static_cast<double>(z) >= F.DoFN)
        batch(true);                                      // inside the depth of field
      if (static_cast<double>(z) < F.DoFN) batch(false);  // in front of it
      if (static_cast<double>(z) > F.DoFF) batch(true);   // behind it
    }
    if (W > 0) {
      A.R = static_cast<float>(static_cast<double>(A.R) / W);
      A.G = static_cast<float>(static_cast<double>(A.G) / W);
      A.B = static_cast<float>(static_cast<double>(A.B) / W);
      A.A = static_cast<float>(static_cast<double>(A.A) / W);
    }
    out[x] = A;
  }
}

}  // namespace kestrin
