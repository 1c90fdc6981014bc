#pragma once
// The colour config the tests write for themselves. Linear is the working space; Half, a linear
// space of half the values, shows a conversion exactly both ways; Dim, a view of half the light,
// sRGB-encoded; Raw and Non-Color pass data through.
inline constexpr const char* kTestColourConfig = R"(ocio_profile_version: 2
roles:
  default: Linear
  scene_linear: Linear
  data: Non-Color
file_rules:
  - !<Rule> {name: Default, colorspace: default}
displays:
  sRGB:
    - !<View> {name: Standard, colorspace: sRGB}
    - !<View> {name: Dim, colorspace: Dim}
    - !<View> {name: Raw, colorspace: Non-Color}
active_displays: [sRGB]
active_views: [Standard, Dim, Raw]
colorspaces:
  - !<ColorSpace> {name: Linear, family: linear}
  - !<ColorSpace>
    name: sRGB
    from_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055, direction: inverse}
  - !<ColorSpace>
    name: Half
    from_scene_reference: !<MatrixTransform> {matrix: [0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1]}
  - !<ColorSpace>
    name: Dim
    from_scene_reference: !<GroupTransform>
      children:
        - !<MatrixTransform> {matrix: [0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1]}
        - !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055, direction: inverse}
  - !<ColorSpace> {name: Non-Color, isdata: true}
)";
