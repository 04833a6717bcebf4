/*
 * Builds the widgets and form rows that the configuration pages are made of, then gives label
 * columns a shared width and assigns keyboard mnemonics. Mnemonics are set in two passes over a
 * page. The first pass collects every letter already marked with "&", together with the letters
 * the caller passes in. The second pass inserts "&" into unmarked texts, using letters not yet
 * taken, so no two controls on one page share a letter.
 */
#include "config/ConfigLayout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>

#include <algorithm>

QLabel *AddRow(QFormLayout *Form, const QString &Text, QWidget *Field, QWidget *Buddy) {
  auto *Label = new QLabel(Text, Field->parentWidget());
  Label->setBuddy(Buddy != nullptr ? Buddy : Field);
  Form->addRow(Label, Field);
  return Label;
}

void AddFieldRow(QFormLayout *Form, QWidget *Field) {
  Form->addRow(new QLabel(Field->parentWidget()), Field);
}

QWidget *Row(QWidget *Parent, std::initializer_list<QWidget *> Widgets, bool Stretch) {
  auto *Holder = new QWidget(Parent);
  auto *Box = new QHBoxLayout(Holder);
  // Zero margins make the row's first widget line up with the other fields of the form.
  Box->setContentsMargins(0, 0, 0, 0);
  for (QWidget *W : Widgets)
    Box->addWidget(W);
  if (Stretch)
    Box->addStretch(1);
  return Holder;
}

QPlainTextEdit *Memo(QWidget *Parent, const char *Name, bool Both) {
  auto *Edit = new QPlainTextEdit(Parent);
  Edit->setObjectName(Name);
  Edit->setTabChangesFocus(true);
  Edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  if (Both) {
    Edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    Edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  return Edit;
}

void AlignLabelColumns(std::initializer_list<QFormLayout *> Forms) {
  // The first pass finds the widest label hint across all forms, and the second makes it every
  // label's minimum width; labels of 80 and 120 pixels both get 120. Rows with no label widget are
  // skipped.
  int Width = 0;
  for (QFormLayout *Form : Forms)
    for (int Row = 0; Row < Form->rowCount(); ++Row)
      if (QLayoutItem *Item = Form->itemAt(Row, QFormLayout::LabelRole))
        if (QWidget *Label = Item->widget())
          Width = std::max(Width, Label->sizeHint().width());
  for (QFormLayout *Form : Forms)
    for (int Row = 0; Row < Form->rowCount(); ++Row)
      if (QLayoutItem *Item = Form->itemAt(Row, QFormLayout::LabelRole))
        if (QWidget *Label = Item->widget())
          Label->setMinimumWidth(Width);
}

namespace {

// The position in Text at which to put "&": the first letter that begins a
// word and is free, else the first free letter; -1 when none is free.
int MnemonicPosition(const QString &Text, const QString &Taken) {
  // Letters are compared in lower case. For "Mail Port" with "m" taken, the first loop passes the
  // "M" and returns 5, the "P".
  auto Free = [&](int I) { return Text[I].isLetter() && !Taken.contains(Text[I].toLower()); };
  for (int I = 0; I < Text.size(); ++I)
    if ((I == 0 || !Text[I - 1].isLetterOrNumber()) && Free(I))
      return I;
  for (int I = 0; I < Text.size(); ++I)
    if (Free(I))
      return I;
  return -1;
}

QString WithMnemonic(const QString &Text, QString &Taken) {
  // A text that already has a mnemonic keeps it; its letter was collected in the first pass.
  if (!MnemonicOf(Text).isNull())
    return Text;
  const int At = MnemonicPosition(Text, Taken);
  if (At < 0)
    return Text;
  // Recording the letter keeps it away from the controls handled after this one.
  Taken += Text[At].toLower();
  QString Result = Text;
  Result.insert(At, '&');
  return Result;
}

} // namespace

QChar MnemonicOf(const QString &Text) {
  // The bound I + 1 < size ignores a trailing "&". For "Templates && &Tokens" the "&&" is skipped
  // and 't' is returned.
  for (int I = 0; I + 1 < Text.size(); ++I) {
    if (Text[I] != '&')
      continue;
    if (Text[I + 1] == '&') {
      ++I;
      continue;
    }
    return Text[I + 1].toLower();
  }
  return QChar();
}

void AssignMnemonics(QWidget *Page, QString Taken) {
  const QList<QWidget *> Children = Page->findChildren<QWidget *>();
  // First pass: only collects the letters already in use, so the inserted letters cannot clash
  // with marked texts found later in the list.
  for (QWidget *Child : Children) {
    if (auto *Label = qobject_cast<QLabel *>(Child)) {
      QChar Letter = MnemonicOf(Label->text());
      if (!Letter.isNull())
        Taken += Letter;
    } else if (auto *Btn = qobject_cast<QAbstractButton *>(Child)) {
      QChar Letter = MnemonicOf(Btn->text());
      if (!Letter.isNull())
        Taken += Letter;
    }
  }
  // Only labels with a buddy get a letter, because a label without a focus target has nothing to
  // jump to. Taken is a copy, so each page starts from the caller's letters alone.
  for (QWidget *Child : Children) {
    if (auto *Label = qobject_cast<QLabel *>(Child)) {
      if (Label->buddy() != nullptr)
        Label->setText(WithMnemonic(Label->text(), Taken));
    } else if (auto *Btn = qobject_cast<QAbstractButton *>(Child)) {
      if (!Btn->text().isEmpty())
        Btn->setText(WithMnemonic(Btn->text(), Taken));
    }
  }
}
