#include "platform/ui/baseform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

TBaseForm::TBaseForm(QWidget* owner) : QDialog(owner) {
    auto* layout = new QVBoxLayout(this);
    body_ = new QWidget(this);
    layout->addWidget(body_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("OK"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Cancel"));
    help_ = new QPushButton(QStringLiteral("Help"), this);
    help_->setObjectName(QStringLiteral("Help"));
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(help_);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { done(kResultOk); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    connect(help_, &QPushButton::clicked, this, [this] { ShowHelp(); });
}

QString TBaseForm::HelpPagePath() const {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("Help/") + helpKey_);
}

void TBaseForm::ShowHelp() {
    if (!helpKey_.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(HelpPagePath()));
}

void TBaseForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner) return;
    const QRect o = owner->frameGeometry();
    QRect r = frameGeometry();
    r.moveCenter(o.center());
    if (r.top() < o.top() + 15) r.moveTop(o.top() + 15);
    move(r.topLeft());
}
