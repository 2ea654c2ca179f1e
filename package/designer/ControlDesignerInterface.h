#pragma once
// What the designer knows of one visual control: its name, header, palette icon, initial form
// text and how to create it.
#include <QObject>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <functional>

namespace zov::package {

struct TControlDescription {
  QString ClassName;  // as in forms, with the namespace
  QString IncludeFile;
  QString PaletteBitmap;  // resource name of the 24 x 24 palette bitmap
  QString ToolTip;
  QString DomXml;  // the control as it is dropped on a form
  std::function<QWidget*(QWidget* parent)> Create;
};

class TControlDesignerInterface : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_INTERFACES(QDesignerCustomWidgetInterface)

 public:
  TControlDesignerInterface(TControlDescription description, QObject* parent);

  QString name() const override { return FDescription.ClassName; }
  QString group() const override { return QStringLiteral("ZOV"); }
  QString toolTip() const override { return FDescription.ToolTip; }
  QString whatsThis() const override { return FDescription.ToolTip; }
  QString includeFile() const override { return FDescription.IncludeFile; }
  QIcon icon() const override;
  bool isContainer() const override { return false; }
  QString domXml() const override { return FDescription.DomXml; }
  QWidget* createWidget(QWidget* parent) override { return FDescription.Create(parent); }
  bool isInitialized() const override { return FInitialized; }
  void initialize(QDesignerFormEditorInterface*) override { FInitialized = true; }

 private:
  TControlDescription FDescription;
  bool FInitialized = false;
};

}  // namespace zov::package
