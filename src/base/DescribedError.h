#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace tv {

// A failure whose `description()` is a complete English sentence for the user; typed errors
// derive from it and add their kinds.
class DescribedError : public std::exception {
public:
    explicit DescribedError(QString description)
        : description_(std::move(description)), what_(description_.toUtf8()) {}
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString description_;
    QByteArray what_;
};

}  // namespace tv
