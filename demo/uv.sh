# The UV tools and the stereo switch on the demo scene: the checker placed onto the spheres
# through their UV pass (once as it is, once tiled four times with "Wrap"), the render
# unwrapped into texture space (plain and in two-by-two blocks), and the right view of the
# stereo pair handed on.
d="$out/data"
"$K" run UVpositioner UV="$d/uv.exr" Image="$d/checker.exr" -o "$out/uv_positioner.exr"
echo "wrote $out/uv_positioner.exr"
"$K" run UVpositioner UV="$d/uv.exr" Image="$d/checker.exr" SampleMode=Wrap Uscale=4 Vscale=4 \
  -o "$out/uv_positioner_tiled.exr"
echo "wrote $out/uv_positioner_tiled.exr"
"$K" run UVunwrap Image="$d/colour.exr" UV="$d/uv.exr" -o "$out/uv_unwrap.exr"
echo "wrote $out/uv_unwrap.exr"
"$K" run UVunwrap Image="$d/colour.exr" UV="$d/uv.exr" InterpolateSamples=1 \
  "Interpolate pixel setting=1" -o "$out/uv_unwrap_blocks.exr"
echo "wrote $out/uv_unwrap_blocks.exr"
"$K" run StereoSwitch Input=Right LeftImage="$d/colour_left.exr" RightImage="$d/colour_right.exr" \
  -o "$out/stereo_switch_right.exr"
echo "wrote $out/stereo_switch_right.exr"
