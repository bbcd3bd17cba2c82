// An accessible target for the AT-SPI tests, run as a separate process with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1: one window with a line edit, a plain-text edit, a password
// field and a button. Prints "ready <window id>"; answers each command with "ok" (or "error").
//   set <field> <base64>         replace the field's text (field: line, plain, password)
//   select <field> <start> <len> focus the field and select, in UTF-16 units (len 0: caret)
//   focus <field|button>         give keyboard focus
//   readonly <field> <0|1>       make the field read-only or editable again
#include "support/TargetLines.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

#include <iostream>
#include <string>

using tv::test::sayLine;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("accessible target"));
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    line->setAccessibleName(QStringLiteral("line"));
    auto* plain = new QPlainTextEdit;
    plain->setAccessibleName(QStringLiteral("plain"));
    auto* password = new QLineEdit;
    password->setAccessibleName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    auto* button = new QPushButton(QStringLiteral("Button"));
    layout->addWidget(line);
    layout->addWidget(plain);
    layout->addWidget(password);
    layout->addWidget(button);
    window.resize(420, 300);
    window.show();
    window.activateWindow();

    auto lineEdit = [&](const QByteArray& name) -> QLineEdit* {
        if (name == "line") return line;
        if (name == "password") return password;
        return nullptr;
    };

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QList<QByteArray> words = QByteArray::fromStdString(raw).split(' ');
        const QByteArray command = words.value(0);
        const QByteArray field = words.value(1);
        bool done = false;
        if (command == "set" && words.size() >= 2) {
            const QString text = QString::fromUtf8(QByteArray::fromBase64(words.value(2)));
            if (QLineEdit* edit = lineEdit(field)) {
                edit->setText(text);
                done = true;
            } else if (field == "plain") {
                plain->setPlainText(text);
                done = true;
            }
        } else if (command == "select" && words.size() == 4) {
            const int start = words[2].toInt();
            const int length = words[3].toInt();
            if (QLineEdit* edit = lineEdit(field)) {
                edit->setFocus();
                if (length > 0) {
                    edit->setSelection(start, length);
                } else {
                    edit->deselect();
                    edit->setCursorPosition(start);
                }
                done = true;
            } else if (field == "plain") {
                plain->setFocus();
                QTextCursor cursor = plain->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                plain->setTextCursor(cursor);
                done = true;
            }
        } else if (command == "focus") {
            QWidget* target = field == "button" ? static_cast<QWidget*>(button)
                              : field == "plain" ? static_cast<QWidget*>(plain)
                                                 : static_cast<QWidget*>(lineEdit(field));
            if (target) {
                window.activateWindow();
                target->setFocus();
                done = true;
            }
        } else if (command == "readonly" && words.size() == 3) {
            const bool on = words[2] == "1";
            if (QLineEdit* edit = lineEdit(field)) {
                edit->setReadOnly(on);
                done = true;
            } else if (field == "plain") {
                plain->setReadOnly(on);
                done = true;
            }
        }
        sayLine(done ? "ok" : "error");
    });
    sayLine("ready " + QByteArray::number(window.winId()));
    return app.exec();
}
