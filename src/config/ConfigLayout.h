// Small helpers that build the configuration window's pages: named controls,
// labelled form rows, memos, aligned label columns and mnemonics.
#pragma once

#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <initializer_list>

// The dynamic property of a tab sheet that holds its help context id.
inline constexpr const char *HelpContextProperty = "brvHelpContext";

// A new widget of type T on Parent, named Name (the name tests and the page
// renderer find it by).
template <typename T> T *Make(QWidget *Parent, const char *Name) {
  auto *Widget = new T(Parent);
  Widget->setObjectName(Name);
  return Widget;
}

// Adds the row Text / Field to Form; the label's buddy is Buddy (Field when
// null). Returns the label.
QLabel *AddRow(QFormLayout *Form, const QString &Text, QWidget *Field, QWidget *Buddy = nullptr);

// Adds Field to the field column of Form behind an empty label, so that the
// label column keeps its width even when every labelled row is hidden.
void AddFieldRow(QFormLayout *Form, QWidget *Field);

// A row of widgets on Parent, left-aligned (with Stretch, room after them),
// as one field of a form.
QWidget *Row(QWidget *Parent, std::initializer_list<QWidget *> Widgets, bool Stretch = true);

// A memo on which Tab moves to the next control; with Both, long lines do not
// wrap and the memo has both scroll bars, else only the vertical one.
QPlainTextEdit *Memo(QWidget *Parent, const char *Name, bool Both);

// Gives the label columns of Forms one width, so that fields of forms stacked
// above one another line up.
void AlignLabelColumns(std::initializer_list<QFormLayout *> Forms);

// The letter (lower case) after a single "&" in Text, or a null character
// when Text has no mnemonic ("&&" stands for one "&").
QChar MnemonicOf(const QString &Text);

// Puts a mnemonic into the text of every label with a buddy, button and
// check box with text under Page that has none: the first letter of a word,
// else any letter, not yet taken on the page. Taken holds letters that are
// taken already (lower case).
void AssignMnemonics(QWidget *Page, QString Taken);
