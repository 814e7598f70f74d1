/*
 * Builds the Remote group from a RemotePairing, a RemoteActivity and the settings view model.
 * refresh rebuilds the address list and the fingerprint text and keeps the chosen address when it
 * is still listed. showQrCode re-renders the code only when its URL changes, and qrCodeText_
 * remembers that URL. showProtection shows or hides the password warning whenever protection,
 * connection, the saved password flag or the daemon state changes. refresh runs at construction,
 * on every show and on each daemon state change, because addresses and the certificate can appear
 * later.
 */
#include "RemoteGroup.h"

#include "FormParts.h"
#include "QrCode.h"
#include "RemoteActivity.h"
#include "RemotePairing.h"
#include "SettingsViewModel.h"
#include "Symbols.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

namespace lumivane::ui {

namespace {

constexpr int warningIconSize = 20;
// The fingerprint's 32 bytes in four lines of 8, narrow enough for the smallest window.
constexpr int fingerprintBytesPerLine = 8;

// Splits on colons and rejoins 8 bytes per line, so 32 bytes make 4 lines. A count that is not a
// multiple of 8 leaves a short last line: 20 bytes give 8, 8 and 4. A string without colons stays
// one line.
QString inLines(const QString& fingerprint) {
    QStringList bytes = fingerprint.split(QLatin1Char(':'));
    QStringList lines;
    for (qsizetype first = 0; first < bytes.size(); first += fingerprintBytesPerLine) {
        lines.push_back(bytes.mid(first, fingerprintBytesPerLine).join(QLatin1Char(':')));
    }
    return lines.join(QLatin1Char('\n'));
}

// Plain text keeps the fingerprint from being read as rich text, and selection lets it be copied.
QLabel* selectableLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

RemoteGroup::RemoteGroup(const RemotePairing& pairing, RemoteActivity& activity, SettingsViewModel& settings,
                         std::function<void()> showPasswordSettings, QWidget* parent)
    : QGroupBox(tr("Remote"), parent), pairing_(pairing), activity_(activity), settings_(settings),
      addresses_(new QListWidget(this)), fingerprint_(selectableLabel(this)), qrCode_(new QLabel(this)),
      warning_(new QWidget(this)), setPassword_(new QPushButton(tr("Set Password..."), warning_)) {
    auto* layout = new QGridLayout(this);
    layout->setColumnStretch(0, 1);

    layout->addWidget(
        makeCaption(tr("Open the remote in a browser on a phone or computer on this network:"), this), 0, 0);
    addresses_->setAccessibleName(tr("Addresses of the remote"));
    // As tall as its rows: a short list that never scrolls inside the scrolling page.
    addresses_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    addresses_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    addresses_->setFrameShape(QFrame::NoFrame);
    // The placeholder row has only ItemIsEnabled, so picking it never reaches showQrCode. During
    // refresh, signals are blocked, so this handler does not fire and refresh sets the code
    // itself.
    connect(addresses_, &QListWidget::currentTextChanged, this, [this](const QString& url) {
        if (addresses_->currentItem() != nullptr &&
            (addresses_->currentItem()->flags() & Qt::ItemIsSelectable)) {
            showQrCode(url);
        }
    });
    layout->addWidget(addresses_, 1, 0);
    layout->addWidget(makeCaption(tr("Certificate fingerprint (SHA-256):"), this), 2, 0);
    fingerprint_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Only the text without a fingerprint has spaces to wrap at.
    fingerprint_->setWordWrap(true);
    fingerprint_->setAccessibleName(tr("Certificate fingerprint"));
    layout->addWidget(fingerprint_, 3, 0);
    layout->addWidget(
        makeCaption(tr("The browser warns about the certificate on the first visit: go on only when the "
                       "fingerprint it shows is this one."),
                    this),
        4, 0);
    qrCode_->setAlignment(Qt::AlignTop | Qt::AlignRight);
    qrCode_->setAccessibleName(tr("QR code of the remote's address"));
    // The code spans rows 0 to 4 of column 1, beside the texts; only column 0 stretches.
    layout->addWidget(qrCode_, 0, 1, 5, 1);

    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 8, 0, 0);
    auto* icon = new QLabel(warning_);
    icon->setPixmap(tintedSymbol("exclamationmark.circle.fill", QColor(0xff, 0x95, 0), warningIconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* text =
        new QLabel(tr("Remote control is off until a password is set. Set one to control this computer "
                      "from a phone or another computer."),
                   warning_);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("remoteWarning"));
    warningRow->addWidget(icon);
    warningRow->addWidget(text, 1);
    warningRow->addWidget(setPassword_, 0, Qt::AlignTop);
    // The warning spans both columns below everything else, and it starts hidden or shown
    // according to showProtection.
    layout->addWidget(warning_, 5, 0, 1, 2);

    // The callback is moved into the lambda, and an empty std::function is simply not called.
    connect(setPassword_, &QPushButton::clicked, this, [show = std::move(showPasswordSettings)] {
        if (show) {
            show();
        }
    });
    // Each input of showProtection has its own signal, so the warning follows whichever changes
    // last.
    connect(&activity_, &RemoteActivity::protectionActiveChanged, this, &RemoteGroup::showProtection);
    connect(&activity_, &RemoteActivity::connectedChanged, this, &RemoteGroup::showProtection);
    connect(&settings_, &SettingsViewModel::passwordEnabledChanged, this, &RemoteGroup::showProtection);
    connect(&settings_, &SettingsViewModel::daemonStateChanged, this, [this] {
        refresh();
        showProtection();
    });
    refresh();
    showProtection();
}

void RemoteGroup::refresh() {
    const QStringList urls = pairing_.addresses();
    // The chosen address stays chosen while it is still one of them.
    const QString chosen = qrCodeText_;
    // Blocking keeps clear, addItems and setCurrentRow from emitting currentTextChanged with
    // intermediate rows; the code is updated once at the end.
    const QSignalBlocker quiet(addresses_);
    addresses_->clear();
    if (urls.isEmpty()) {
        auto* none = new QListWidgetItem(tr("This computer has no network address."), addresses_);
        none->setFlags(Qt::ItemIsEnabled);
    } else {
        addresses_->addItems(urls);
        // indexOf gives -1 when the chosen URL is gone or empty, and this is clamped to row 0. If
        // the chosen URL was third, row 2 stays current; if it was removed, the first address is
        // chosen.
        addresses_->setCurrentRow(std::max<int>(0, int(urls.indexOf(chosen))));
    }
    const auto fingerprint = pairing_.fingerprint();
    if (fingerprint) {
        fingerprint_->setText(inLines(*fingerprint));
    } else {
        fingerprint_->setText(tr("None yet: the daemon makes its certificate when it first starts."));
    }
    // With addresses, setCurrentRow has made a current item, so currentItem() is non-null here.
    // Without any, the empty string clears the code.
    showQrCode(urls.isEmpty() ? QString() : addresses_->currentItem()->text());
}

void RemoteGroup::showQrCode(const QString& url) {
    // Re-encoding is skipped for an unchanged URL. At the start, an empty URL and the empty
    // qrCodeText_ match, so the label keeps no pixmap.
    if (url == qrCodeText_) {
        return;
    }
    qrCodeText_ = url;
    // The URL is encoded as UTF-8 bytes. If it does not fit, qrCodeImage returns a null image and
    // the label shows nothing.
    qrCode_->setPixmap(url.isEmpty() ? QPixmap()
                                     : QPixmap::fromImage(qrCodeImage(url.toUtf8(), qrModuleSize)));
    qrCode_->setToolTip(url);
}

// Refreshing on every show picks up network changes made while the page was hidden.
void RemoteGroup::showEvent(QShowEvent* event) {
    refresh();
    QGroupBox::showEvent(event);
}

void RemoteGroup::showProtection() {
    // The daemon's word when it can be asked; else what this application last saved.
    const bool protectedApi = activity_.protectionActive().value_or(settings_.passwordEnabled());
    // The daemon counts as installed when it answers or when its state is anything but
    // notInstalled. With no daemon answer, a false saved password flag and a running daemon, the
    // warning shows. With an uninstalled daemon that does not answer, it stays hidden.
    const bool installed = activity_.isConnected() || settings_.daemonState() != DaemonState::notInstalled;
    warning_->setVisible(!protectedApi && installed);
}

} // namespace lumivane::ui
