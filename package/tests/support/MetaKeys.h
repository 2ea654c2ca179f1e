#pragma once
// Enumeration and flag properties read and written by the names of their values, as the designer
// and the form loader do.
#include <QMetaEnum>
#include <QMetaProperty>
#include <QObject>
#include <string>

namespace zov::test {

inline bool WriteByKeys(QObject& object, const char* property, const char* keys) {
  const QMetaObject* mo = object.metaObject();
  const QMetaProperty p = mo->property(mo->indexOfProperty(property));
  if (!p.isValid() || !p.isEnumType()) return false;
  bool ok = false;
  const QMetaEnum e = p.enumerator();
  const int value = e.isFlag() ? e.keysToValue(keys, &ok) : e.keyToValue(keys, &ok);
  return ok && p.write(&object, value);
}

inline std::string KeysOf(const QObject& object, const char* property) {
  const QMetaObject* mo = object.metaObject();
  const QMetaProperty p = mo->property(mo->indexOfProperty(property));
  const int value = p.read(&object).toInt();
  const QMetaEnum e = p.enumerator();
  return (e.isFlag() ? e.valueToKeys(value) : QByteArray(e.valueToKey(value))).toStdString();
}

}  // namespace zov::test
