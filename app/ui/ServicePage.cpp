/*
 * Lays out the Service page. A fixed title sits above a scroll area that holds the heading, the
 * status badges, the Install and Uninstall buttons, the version line and, when given, the Remote
 * group. showState maps the view model's daemon state, API health and busy flag onto the badges
 * and button states, and it reruns on each of their change signals. sizeHint swaps the scroll
 * area's small hint for the full height of its content.
 */
#include "ServicePage.h"

#include "FormParts.h"
#include "RemoteGroup.h"
#include "SettingsViewModel.h"
#include "StatusBadge.h"
#include "Symbols.h"
#include "VersionLine.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lumivane::ui {

namespace {

constexpr int headingIconSize = 48;

// A centred column of the application icon, the name in a larger demi-bold font and a one-line
// caption, with 20 pixels above and 12 below.
QWidget* makeHeading(QWidget* parent) {
    auto* heading = new QWidget(parent);
    auto* layout = new QVBoxLayout(heading);
    layout->setSpacing(4);
    layout->setContentsMargins(0, 20, 0, 12);
    auto* icon = new QLabel(heading);
    icon->setPixmap(applicationIcon().pixmap(headingIconSize, headingIconSize));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(ServicePage::tr("Lumivane Server"), heading);
    QFont nameFont = name->font();
    // A 10 point font becomes 12.5 points.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.25);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    auto* purpose = makeCaption(ServicePage::tr("Remote control API for the local network."), heading);
    purpose->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(purpose);
    return heading;
}

} // namespace

ServicePage::ServicePage(SettingsViewModel& viewModel, RemoteGroup* remoteGroup, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), daemonBadge_(new StatusBadge(this)),
      apiBadge_(new StatusBadge(this)), install_(new QPushButton(tr("Install..."), this)),
      uninstall_(new QPushButton(tr("Uninstall..."), this)), remoteGroup_(remoteGroup) {
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(makePageTitle(tr("Service"), this));
    // Below the title, the page scrolls when the window is too small for it.
    scroll_ = new QScrollArea(this);
    QScrollArea* scroll = scroll_;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    // Neither the viewport nor the content paints a background, so the window's own background
    // shows through the scrolled part.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    // The outer right margin is removed so the scroll bar sits at the window's edge.
    outer->setContentsMargins(outer->contentsMargins().left(), outer->contentsMargins().top(), 0,
                              outer->contentsMargins().bottom());
    outer->addWidget(scroll, 1);
    auto* layout = new QVBoxLayout(content);
    // The content takes the left margin as its right margin, which keeps the text evenly inset
    // beside the scroll bar.
    layout->setContentsMargins(0, 0, outer->contentsMargins().left(), 0);
    layout->addWidget(makeHeading(this));

    QGroupBox* status = makeSection(tr("Status"), this);
    auto* statusRows = new QFormLayout(status);
    statusRows->addRow(tr("Daemon"), daemonBadge_);
    statusRows->addRow(tr("API"), apiBadge_);
    layout->addWidget(status);
    layout->addWidget(makeCaption(tr("Closing this window does not stop the service."), this));

    QGroupBox* actions = makeSection(tr("Actions"), this);
    auto* buttons = new QHBoxLayout(actions);
    buttons->addStretch();
    buttons->setSpacing(12);
    install_->setDefault(true);
    buttons->addWidget(install_);
    buttons->addWidget(uninstall_);
    layout->addWidget(actions);
    QLabel* version = makeCaption(VersionLine::ofThisBuild(), this);
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);
    if (remoteGroup_ != nullptr) {
        // Reparenting into the scrolled content makes the Remote group scroll with the page and be
        // deleted with it.
        remoteGroup_->setParent(content);
        layout->addWidget(remoteGroup_);
    }
    // When the page is taller than its content, the stretch keeps the sections at the top.
    layout->addStretch();

    // The tasks are not tied to the page: leaving it or closing the window lets them finish.
    connect(install_, &QPushButton::clicked, this, [this] { viewModel_.install(); });
    connect(uninstall_, &QPushButton::clicked, this, [this] { viewModel_.uninstall(); });
    // All three signals lead to the same full redraw of badges and buttons.
    connect(&viewModel_, &SettingsViewModel::daemonStateChanged, this, &ServicePage::showState);
    connect(&viewModel_, &SettingsViewModel::apiHealthChanged, this, &ServicePage::showState);
    connect(&viewModel_, &SettingsViewModel::isBusyChanged, this, &ServicePage::showState);
    showState();
}

QSize ServicePage::sizeHint() const {
    // The scroll area asks for a fixed few lines; the page asks for all of its content, so
    // that a window sized to it shows the Remote group without scrolling.
    const QSize page = QWidget::sizeHint();
    const int content = scroll_->widget()->sizeHint().height();
    // For example, a page hint of 600 that includes a scroll area hint of 200, with content asking
    // 900, gives 600 − 200 + 900 = 1300.
    return {page.width(), page.height() - scroll_->sizeHint().height() + content};
}

void ServicePage::showState() {
    const DaemonState state = viewModel_.daemonState();
    daemonBadge_->setBadge(Badges::forDaemon(state));
    apiBadge_->setBadge(Badges::forApi(viewModel_.apiHealth()));
    // While busy, both buttons are off. Otherwise a running daemon leaves only Uninstall enabled,
    // notInstalled leaves only Install enabled, and any other state enables both.
    install_->setEnabled(!viewModel_.isBusy() && state != DaemonState::running);
    uninstall_->setEnabled(!viewModel_.isBusy() && state != DaemonState::notInstalled);
}

} // namespace lumivane::ui
