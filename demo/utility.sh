# The image utilities on the demo scene: the colour image normalised, the stereo pair
# composited, the planted NaN and infinite pixels exposed and repaired, the motion vectors
# clipped, and the colour image filtered with the small kernel image.
# Sourced by demo/run.sh, which sets K (the kestrin command) and out.
echo "-- Normalizer, per channel and by one common range"
"$K" run Normalizer Input="$out/data/colour.exr" -o "$out/normalizer.exr"
echo "wrote $out/normalizer.exr"
"$K" run Normalizer Lum=1 Input="$out/data/colour.exr" -o "$out/normalizer_common.exr"
echo "wrote $out/normalizer_common.exr"
echo "-- DisjointOver, the left view over the right"
"$K" run DisjointOver Foreground="$out/data/colour_left.exr" \
  Background="$out/data/colour_right.exr" -o "$out/disjointover.exr"
echo "wrote $out/disjointover.exr"
echo "-- ExposeNaNPixels: the NaN mask, then the infinities repaired"
"$K" run ExposeNaNPixels CheckFor=NaN Image="$out/data/broken.exr" -o "$out/exposenan_mask.exr"
echo "wrote $out/exposenan_mask.exr"
"$K" run ExposeNaNPixels CopyValidPixels=1 Image="$out/data/broken.exr" \
  -o "$out/exposenan_repaired.exr"
echo "wrote $out/exposenan_repaired.exr"
echo "-- ClipMotionVectors, clipped to 4 pixels"
"$K" run ClipMotionVectors MaxLenght=4 Image="$out/data/motion.exr" -o "$out/clipmotion.exr"
echo "wrote $out/clipmotion.exr"
echo "-- Convolution with the 7x7 kernel, exact and fast sampling"
"$K" run Convolution Sampling=0 Image="$out/data/colour.exr" Kernel="$out/data/kernel.exr" \
  -o "$out/convolution_exact.exr"
echo "wrote $out/convolution_exact.exr"
"$K" run Convolution Image="$out/data/colour.exr" Kernel="$out/data/kernel.exr" \
  -o "$out/convolution_fast.exr"
echo "wrote $out/convolution_fast.exr"
