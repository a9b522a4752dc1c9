#pragma once
// The setter behind properties that share one change signal: stores `value` in `field` and, when
// it differs, emits `changed` on `owner`. True when the field changed, for an item that must also
// repaint.
namespace kivo {

template <typename Owner, typename T, typename Signal>
bool setChangedField(Owner* owner, T& field, const T& value, Signal changed) {
  if (field == value) return false;
  field = value;
  emit(owner->*changed)();
  return true;
}

}  // namespace kivo
