# The depth and focus tools on the demo scene: the camera's figures, the depth pass remapped
# to out-of-focus distances and divided down, and the colour image blurred by depth.
# Sourced by demo/run.sh, which sets K (the kestrin command) and out.
echo "-- FoCalc, the default camera, then f 35 / s 3 / N 5.6"
"$K" run FoCalc Input="$out/data/colour.exr" -o "$out/focalc.exr"
echo "wrote $out/focalc.exr"
"$K" run FoCalc FocalLength=35 PlaneOfFocus=3 Fstop=5.6
echo "-- ZRemapper, focused at 8 m"
"$K" run ZRemapper PlaneOfFocus=8 Input="$out/data/depth.exr" -o "$out/zremapper.exr"
echo "wrote $out/zremapper.exr"
"$K" run ZDevider Zmax=10 Input="$out/zremapper.exr" -o "$out/zdevider.exr"
echo "wrote $out/zdevider.exr"
"$K" run DirtyDof PlaneOfFocus=8 Image="$out/data/colour.exr" Zdepth="$out/data/depth.exr" \
  -o "$out/dirtydof.exr"
echo "wrote $out/dirtydof.exr"
"$K" run DirtyDof PlaneOfFocus=8 DoBlur=0 Image="$out/data/colour.exr" \
  Zdepth="$out/data/depth.exr" -o "$out/dirtydof_diameter.exr"
echo "wrote $out/dirtydof_diameter.exr"
