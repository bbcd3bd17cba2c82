#include "settings/controls/ConnectionTestRow.h"

#include "settings/controls/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <utility>

namespace tv {

ConnectionTestRow::ConnectionTestRow(const QString& name, Binding<std::optional<QString>> result,
                                     std::function<void()> run, QWidget* parent)
    : QWidget(parent), binding_(std::move(result)) {
    setObjectName(name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    button_ = new QPushButton(QStringLiteral("Test Connection"), this);
    button_->setObjectName(name + QStringLiteral(".button"));
    // Return in a field of the form must not start a test.
    button_->setAutoDefault(false);
    // Its own width, also while no result line takes the rest of the row.
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    result_ = new QLabel(this);
    result_->setObjectName(name + QStringLiteral(".result"));
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyTextStyle(result_, TextStyle::Caption, true);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    layout->addWidget(result_, 1, Qt::AlignVCenter);
    // Takes the room while no result shows, so the button stays at the leading edge.
    layout->addStretch(0);
    connect(button_, &QPushButton::clicked, this, [run = std::move(run)] {
        if (run) run();
    });
    binding_.follow(this, [this] { refresh(); });
    refresh();
}

void ConnectionTestRow::refresh() {
    const std::optional<QString> text = binding_.value();
    result_->setText(text.value_or(QString()));
    result_->setVisible(text.has_value());
}

}  // namespace tv
