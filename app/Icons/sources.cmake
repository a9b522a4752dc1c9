kivo_app_sources(Symbols.h Symbols.cpp)
kivo_app_resources(
  symbols/arrow.clockwise.svg
  symbols/arrow.counterclockwise.svg
  symbols/arrow.triangle.2.circlepath.svg
  symbols/arrow.up.left.and.arrow.down.right.svg
  symbols/brain.svg
  symbols/bubble.left.and.bubble.right.svg
  symbols/checkmark.svg
  symbols/checkmark.circle.svg
  symbols/chevron.down.svg
  symbols/chevron.right.svg
  symbols/chevron.up.svg
  symbols/circle.hexagongrid.svg
  symbols/cpu.svg
  symbols/cpu.fill.svg
  symbols/doc.on.doc.svg
  symbols/flag.svg
  symbols/gear.svg
  symbols/gearshape.svg
  symbols/house.svg
  symbols/leaf.svg
  symbols/leaf.fill.svg
  symbols/network.svg
  symbols/person.2.svg
  symbols/plus.svg
  symbols/puzzlepiece.extension.svg
  symbols/scope.svg
  symbols/signpost.right.svg
  symbols/slider.horizontal.3.svg
  symbols/square.grid.2x2.svg
  symbols/terminal.svg
  symbols/trash.svg
  symbols/xmark.svg
  symbols/xmark.circle.fill.svg)
# The agent create screen's symbols.
kivo_app_resources(symbols/checkmark.circle.fill.svg symbols/minus.svg symbols/photo.badge.plus.svg
  symbols/plus.circle.fill.svg)
# The party stream's empty states.
kivo_app_resources(symbols/person.2.fill.svg symbols/person.3.fill.svg)
# The Updates block's history states.
kivo_app_resources(symbols/exclamationmark.triangle.svg symbols/clock.arrow.circlepath.svg)
