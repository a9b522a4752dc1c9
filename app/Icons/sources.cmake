kivo_app_sources(Symbols.h Symbols.cpp)
kivo_app_resources(
  symbols/arrow.clockwise.svg
  symbols/arrow.counterclockwise.svg
  symbols/arrow.up.left.and.arrow.down.right.svg
  symbols/chevron.right.svg
  symbols/circle.hexagongrid.svg
  symbols/flag.svg
  symbols/gear.svg
  symbols/house.svg
  symbols/leaf.fill.svg
  symbols/person.2.svg
  symbols/plus.svg
  symbols/scope.svg
  symbols/signpost.right.svg
  symbols/square.grid.2x2.svg
  symbols/terminal.svg)
