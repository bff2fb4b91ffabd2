# The relighting tools on the demo scene (a few spheres on a plane seen down -Z): a facing
# mask from the normals, a ball of light around the blue sphere and a light from above on the
# normals, a spotlight from above the scene, and ambient occlusion.
# Sourced by demo/run.sh, which sets K (the kestrin command) and out.
echo "-- Falloff, gain 1.5"
"$K" run Falloff Intensity=1.5 Normals="$out/data/normals.exr" -o "$out/falloff.exr"
echo "wrote $out/falloff.exr"
echo "-- IntuitiveRelighter, a ball of light around the blue sphere, then light from above"
"$K" run IntuitiveRelighter Red=0.4 Green=0.6 Blue=-8.2 LightSize=0.5 LightIntensity=2.5 \
  NormalsOrPosition="$out/data/position.exr" -o "$out/relight_position.exr"
echo "wrote $out/relight_position.exr"
"$K" run IntuitiveRelighter Red=0 Green=1 Blue=0 LightSize=0 LightIntensity=1.2 \
  NormalsOrPosition="$out/data/normals.exr" -o "$out/relight_normals.exr"
echo "wrote $out/relight_normals.exr"
echo "-- SimpleSpotlight, from above and in front, aimed at the red sphere, with the normals"
"$K" run SimpleSpotlight Red=-1 Green=3 Blue=-3 Red2=-1.6 Green2=-0.2 Blue2=-6 \
  LightConeSize=12 Position="$out/data/position.exr" Normals="$out/data/normals.exr" \
  -o "$out/spotlight.exr"
echo "wrote $out/spotlight.exr"
echo "-- SSAO, radius 40 at depth 1"
# The tool decodes normals from a 0..1 encoding; the scene's normal pass holds them as they
# are, so the occlusion here shows the sampling pattern more than a true occlusion pass.
"$K" run SSAO SampleRad=40 Normals="$out/data/normals.exr" Position="$out/data/position.exr" \
  -o "$out/ssao.exr"
echo "wrote $out/ssao.exr"
"$K" run SSAO SampleRad=40 Quality=4 Normals="$out/data/normals.exr" \
  Position="$out/data/position.exr" -o "$out/ssao_quality4.exr"
echo "wrote $out/ssao_quality4.exr"
