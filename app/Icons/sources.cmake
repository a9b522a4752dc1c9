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
# The harness settings: the information line, path states, install and integration buttons.
kivo_app_resources(symbols/info.circle.svg symbols/circle.svg symbols/arrow.down.circle.svg symbols/link.svg
  symbols/exclamationmark.triangle.fill.svg)
# The move blocks: choice and ranking rows, file kinds of snippets, copy, link and diff marks.
kivo_app_resources(symbols/line.3.horizontal.svg symbols/doc.svg symbols/doc.text.svg
  symbols/doc.badge.gearshape.svg symbols/gearshape.2.svg symbols/chevron.left.forwardslash.chevron.right.svg
  symbols/j.square.svg symbols/c.square.svg symbols/arrow.up.right.svg symbols/swift.svg)
# The Compute section's block headers and its Test buttons.
kivo_app_resources(symbols/cloud.svg symbols/laptopcomputer.svg symbols/bolt.svg)
# The party window, its settings section and its sidebar.
kivo_app_resources(symbols/person.3.svg symbols/pin.fill.svg symbols/arrow.left.svg symbols/xmark.circle.svg
  symbols/archivebox.svg symbols/square.svg symbols/checkmark.square.fill.svg)
# The roster's prompt and skill libraries: search bar and action cards.
kivo_app_resources(symbols/magnifyingglass.svg symbols/folder.badge.plus.svg)
# The Updates block's history states.
kivo_app_resources(symbols/exclamationmark.triangle.svg symbols/clock.arrow.circlepath.svg)
# The display-only move blocks: alert, urgency and unknown marks, clocks.
kivo_app_resources(symbols/info.circle.fill.svg symbols/exclamationmark.circle.fill.svg symbols/xmark.octagon.fill.svg
  symbols/exclamationmark.svg symbols/exclamationmark.2.svg symbols/flame.fill.svg symbols/questionmark.circle.svg
  symbols/clock.svg symbols/clock.badge.xmark.svg)
# The media and reference blocks: image, audio, video and file cards, graph node types.
kivo_app_resources(symbols/photo.svg symbols/waveform.svg symbols/play.circle.fill.svg symbols/doc.fill.svg
  symbols/folder.svg symbols/shippingbox.svg symbols/calendar.svg symbols/line.3.horizontal.decrease.circle.svg
  symbols/lightbulb.svg symbols/arrow.right.circle.svg)
# The Integrations section's cards: the registry author and the keychain note.
kivo_app_resources(symbols/person.svg symbols/lock.shield.fill.svg)
# The Roster widget's Skills and Prompts sections.
kivo_app_resources(symbols/hammer.svg symbols/text.bubble.svg)
# The location block's pin and map button.
kivo_app_resources(symbols/location.fill.svg symbols/map.svg)
# The move card's agent line and controls.
kivo_app_resources(symbols/antenna.radiowaves.left.and.right.svg symbols/sparkles.svg symbols/star.svg
  symbols/moon.stars.svg symbols/play.fill.svg)
