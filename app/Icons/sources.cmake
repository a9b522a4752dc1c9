kivo_app_sources(Symbols.h Symbols.cpp)
kivo_app_resources(
  symbols/arrow.clockwise.svg
  symbols/arrow.counterclockwise.svg
  symbols/arrow.up.left.and.arrow.down.right.svg
  symbols/checkmark.svg
  symbols/chevron.down.svg
  symbols/chevron.right.svg
  symbols/circle.hexagongrid.svg
  symbols/cpu.fill.svg
  symbols/doc.on.doc.svg
  symbols/flag.svg
  symbols/gear.svg
  symbols/house.svg
  symbols/leaf.fill.svg
  symbols/person.2.svg
  symbols/plus.svg
  symbols/puzzlepiece.extension.svg
  symbols/scope.svg
  symbols/signpost.right.svg
  symbols/slider.horizontal.3.svg
  symbols/square.grid.2x2.svg
  symbols/terminal.svg
  symbols/trash.svg
  symbols/xmark.circle.fill.svg)
# The party stream's empty states.
kivo_app_resources(symbols/person.2.fill.svg symbols/person.3.fill.svg)
