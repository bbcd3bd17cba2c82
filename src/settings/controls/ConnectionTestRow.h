#pragma once

#include "settings/Binding.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tv {

// "Test Connection" and, only while a result text exists, that text in the caption font and the
// secondary colour. The button stays enabled while a test runs: a second press starts a second
// test, and the line shows whichever ends last. Object names: the row <name>, the button
// <name>.button, the line <name>.result.
class ConnectionTestRow : public QWidget {
    Q_OBJECT
public:
    ConnectionTestRow(const QString& name, Binding<std::optional<QString>> result, std::function<void()> run,
                      QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }
    QLabel* resultLine() const { return result_; }

private:
    void refresh();

    Binding<std::optional<QString>> binding_;
    QPushButton* button_;
    QLabel* result_;
};

}  // namespace tv
