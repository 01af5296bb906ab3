/*
 * The login window: the user gives a server and an SA password, picks a source and a target
 * account set, and the choice is written to Module1 and passed on through loginAccepted. An event
 * filter on the four fields moves the focus on with Enter, lists the account sets when the
 * password field is left or the source list is entered, and fills the target list from the source
 * list minus the chosen source. Lists are kept sorted and without a choice until the user makes
 * one. The window's banner, captions and notice are painted in a 96-dpi picture scaled to the
 * screen, with the fields placed in twips to match.
 */
#include "gui/login/fomkx.h"

#include "core/catalogue/account_sets.h"
#include "core/data/module1.h"
#include "gui/app/enter_key.h"
#include "gui/app/prompter.h"
#include "gui/app/twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace
{

// Focus that moves inside the window. A message box or a list's popup taking the focus and
// giving it back is not the user moving on, and must not start the listing again.
bool movedByUser(const QEvent *event)
{
    // Only the focus event's reason tells a user move from a window or popup giving the focus
    // back.
    const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

bool isEnter(const QEvent *event)
{
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Keeps the list sorted as entries are added, without choosing one.
void addSorted(QComboBox *list, const QString &text)
{
    // Inserts after every item that sorts before or equal to text without regard to case, so equal
    // names keep the order they came in.
    int at = 0;
    while (at < list->count() && list->itemText(at).compare(text, Qt::CaseInsensitive) <= 0)
        ++at;
    const int chosen = list->currentIndex();
    list->insertItem(at, text);
    // Restores the choice the insertion may have changed: list b, d with d chosen (index 1) and
    // "c" inserted at 1 gives index 2, still d; no choice stays none.
    list->setCurrentIndex(chosen < 0 ? -1 : (chosen >= at ? chosen + 1 : chosen));
}

void clearList(QComboBox *list)
{
    list->clear();
    // Leaves the list with no chosen item, as at start.
    list->setCurrentIndex(-1);
}

} // namespace

FomKX::FomKX(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FomKX"));
    // Closing deletes the window, and closeEvent reports it through frameClosed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("登录"));
    setWindowIcon(windowIcon32());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The window size is given in twips and converted for this screen by twips.
    setFixedSize(twips(this, 6840), twips(this, 5550));
    buildControls();
}

void FomKX::buildControls()
{
    TxtFWQ = new QLineEdit(this);
    TxtFWQ->setObjectName(QStringLiteral("TxtFWQ"));
    placeInTwips(TxtFWQ, 3755, 3000, 2680, 360);
    // The server field starts with "(local)".
    writeText(TxtFWQ, QStringLiteral("(local)"));

    TxtSA = new QLineEdit(this);
    TxtSA->setObjectName(QStringLiteral("TxtSA"));
    TxtSA->setEchoMode(QLineEdit::Password);
    placeInTwips(TxtSA, 3755, 3480, 2680, 360);

    CobBZK = new QComboBox(this);
    CobBZK->setObjectName(QStringLiteral("CobBZK"));
    placeInTwips(CobBZK, 3755, 3990, 2680, 300);

    CobMBK = new QComboBox(this);
    CobMBK->setObjectName(QStringLiteral("CobMBK"));
    placeInTwips(CobMBK, 3743, 4470, 2680, 300);

    CmdOK = new QPushButton(QStringLiteral("确定"), this);
    CmdOK->setObjectName(QStringLiteral("CmdOK"));
    placeInTwips(CmdOK, 4120, 4930, 985, 375);

    CmdNO = new QPushButton(QStringLiteral("退出"), this);
    CmdNO->setObjectName(QStringLiteral("CmdNO"));
    placeInTwips(CmdNO, 5440, 4930, 985, 375);

    for (QPushButton *button : {CmdOK, CmdNO}) {
        // No button takes Enter as default, so Enter is left to the field chain and to
        // enterPressesFocusedButton.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Both lists start with no choice.
    for (QComboBox *list : {CobBZK, CobMBK})
        list->setCurrentIndex(-1);

    setTabOrder(TxtFWQ, TxtSA);
    setTabOrder(TxtSA, CobBZK);
    setTabOrder(CobBZK, CobMBK);
    setTabOrder(CobMBK, CmdOK);
    setTabOrder(CmdOK, CmdNO);

    // Only the four input fields are watched; the buttons are not.
    for (QWidget *control : {static_cast<QWidget *>(TxtFWQ), static_cast<QWidget *>(TxtSA),
                             static_cast<QWidget *>(CobBZK), static_cast<QWidget *>(CobMBK)})
        control->installEventFilter(this);

    connect(CmdOK, &QPushButton::clicked, this, &FomKX::accept);
    connect(CmdNO, &QPushButton::clicked, this, &FomKX::exitRequested);
    enterPressesFocusedButton(this);

    TxtFWQ->setFocus(Qt::OtherFocusReason);
    // The whole server text starts selected, so typing replaces it.
    TxtFWQ->setSelection(0, TxtFWQ->text().size());
}

void FomKX::writeText(QLineEdit *box, const QString &text)
{
    box->setText(text);
    // The cursor goes to the start so a long text shows its beginning, and the server field's
    // focus selection then covers all of it.
    box->setCursorPosition(0);
}

void FomKX::writeBack(const QString &server, const QString &password)
{
    writeText(TxtFWQ, server);
    writeText(TxtSA, password);
}

void FomKX::closeEvent(QCloseEvent *event)
{
    // Whoever hands over to the main window hides this window rather than closing it, so a
    // close is always the user's.
    event->accept();
    emit frameClosed();
}

bool FomKX::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Enter on a watched field moves the focus on: server, password, source list, target list,
        // then OK.
        if (isEnter(event)) {
            // The Enter chain: on to the next field, and the Enter goes no further.
            QWidget *next = watched == TxtFWQ   ? static_cast<QWidget *>(TxtSA)
                            : watched == TxtSA  ? static_cast<QWidget *>(CobBZK)
                            : watched == CobBZK ? static_cast<QWidget *>(CobMBK)
                            : watched == CobMBK ? static_cast<QWidget *>(CmdOK)
                                                : nullptr;
            if (next) {
                next->setFocus(Qt::TabFocusReason);
                // Returning true keeps the Enter from the field and from the window.
                return true;
            }
        }
        break;
    case QEvent::FocusIn:
        if (!movedByUser(event))
            break;
        if (watched == TxtFWQ) {
            // Selects from the cursor to the end; after writeText the cursor is at 0, so the whole
            // server text is selected.
            const int start = TxtFWQ->cursorPosition();
            TxtFWQ->setSelection(start, TxtFWQ->text().size());
        } else if (watched == CobBZK) {
            // Entering the source list lists the account sets again from the server and password
            // now typed.
            listAccountSets();
        } else if (watched == CobMBK) {
            // Entering the target list rebuilds it from the source list and its choice.
            rebuildTargets();
        }
        break;
    case QEvent::FocusOut:
        if (watched == TxtSA && movedByUser(event)) {
            // Held in a QPointer, so a target widget deleted during the listing reads as null.
            const QPointer<QWidget> heading = QApplication::focusWidget();
            listAccountSets();
            // A message box shown on the way takes the focus move with it: the source list
            // then gets the focus back as a window activation, which starts nothing. Its own
            // listing runs here instead.
            if (heading == CobBZK && QApplication::focusWidget() != CobBZK)
                listAccountSets();
        }
        break;
    default:
        break;
    }
    // Every event, consumed or not, also goes to the base class's filter, whose result is
    // returned.
    return QWidget::eventFilter(watched, event);
}

void FomKX::listAccountSets()
{
    QStringList names;
    // A failed listing shows the listing-failed message and leaves the source list as it was.
    if (!::listAccountSets(TxtFWQ->text(), TxtSA->text(), &names)) {
        prompter().information(this, kListingFailedTitle, kListingFailedText);
        return;
    }
    // The old names go and the new ones are added one by one in sorted order, with no choice made.
    clearList(CobBZK);
    for (const QString &name : std::as_const(names))
        addSorted(CobBZK, name);
}

void FomKX::rebuildTargets()
{
    clearList(CobMBK);
    const int chosen = CobBZK->currentIndex();
    // Without a chosen source, the target list stays empty.
    if (chosen < 0)
        return;
    // Every source name but the chosen one: sources a, b, c with b chosen give targets a, c, none
    // chosen.
    for (int i = 0; i < CobBZK->count(); ++i) {
        if (i != chosen)
            CobMBK->addItem(CobBZK->itemText(i));
    }
    CobMBK->setCurrentIndex(-1);
}

void FomKX::accept()
{
    // Module1 takes the entered values before the checks, so it holds them even when a check
    // refuses the login.
    Module1::StrFWQ = TxtFWQ->text();
    Module1::StrSA = TxtSA->text();
    Module1::StrBZK = CobBZK->currentText();
    Module1::StrMBK = CobMBK->currentText();
    // Both lists need a chosen name; an empty one refuses the login with a message and the window
    // stays open.
    if (Module1::StrMBK.isEmpty() || Module1::StrBZK.isEmpty()) {
        prompter().information(this, kLoginTitle, kEmptyChoiceText);
        return;
    }
    // Copying an account set onto itself would delete the very templates it copies.
    if (sameDatabase(Module1::StrBZK, Module1::StrMBK)) {
        prompter().information(this, kLoginTitle, kSameDatabaseText);
        return;
    }
    // The main window's owner opens the catalogue and hands over; a failure there ends the
    // accept silently, with this window as it is.
    emit loginAccepted(Module1::StrFWQ, Module1::StrSA, Module1::StrBZK, Module1::StrMBK);
}

void FomKX::paintEvent(QPaintEvent *)
{
    // The window's picture: banner, the captions of the four fields, the notice, button faces.
    QPainter p(this);
    // Painting in the unscaled picture's units keeps the drawn parts in line with the controls
    // placed in twips.
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A twip is a fifteenth of a pixel at 96 dpi, so this factor turns the picture's pixels into
    // screen pixels.
    const qreal s = twipsScale(this) * 15.0; // pixels of the 96-dpi picture
    p.scale(s, s);
    const QRectF picture(0, 0, 455, 367);
    p.fillRect(picture, QColor(236, 241, 248));

    QLinearGradient banner(0, 0, 455, 0);
    banner.setColorAt(0, QColor(22, 70, 140));
    banner.setColorAt(1, QColor(70, 130, 200));
    p.fillRect(QRectF(0, 0, 455, 72), banner);
    QFont title = font();
    title.setPixelSize(24);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(20, 8, 420, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("单据模版复制工具"));
    QFont subtitle = font();
    subtitle.setPixelSize(12);
    p.setFont(subtitle);
    p.setPen(QColor(220, 232, 250));
    p.drawText(QRectF(22, 44, 420, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("从标准账套复制单据模版到目标账套"));

    QFont notice = font();
    notice.setPixelSize(12);
    p.setFont(notice);
    p.setPen(QColor(204, 0, 0));
    p.drawText(
        QRectF(24, 84, 410, 44), Qt::AlignLeft | Qt::TextWordWrap,
        QStringLiteral("1. 标准数据库为单据模版的来源数据库，其单据模版将恢复到目标账套中；"));
    p.drawText(QRectF(24, 128, 410, 44), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("2. 目标数据库的单据模版将被替换，请先备份数据！"));

    QFont caption = font();
    caption.setPixelSize(13);
    p.setFont(caption);
    p.setPen(QColor(30, 30, 30));
    const struct {
        int topTwips;
        int heightTwips;
        const char *text;
    } captions[] = {{3000, 360, "服务器："},
                    {3480, 360, "SA密码："},
                    {3990, 300, "标准数据库："},
                    {4470, 300, "目标数据库："}};
    // Each caption's top and height are the twips of its field divided by 15, so it sits beside
    // the field; its box runs from x 120 to 3650/15, about 243, just left of the fields at 3755
    // twips.
    for (const auto &c : captions) {
        p.drawText(QRectF(120, c.topTwips / 15.0, 3650 / 15.0 - 128, c.heightTwips / 15.0),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8(c.text));
    }

    // Faces behind the two buttons.
    p.setPen(QColor(150, 170, 200));
    p.setBrush(QColor(214, 226, 242));
    for (const QPushButton *button : {CmdOK, CmdNO}) {
        // Button geometry is in screen pixels; the face is 3 pixels wider on every side and
        // divided by s to draw in the picture's units.
        const QRectF face = QRectF(button->geometry()).adjusted(-3, -3, 3, 3);
        p.drawRoundedRect(QRectF(face.x() / s, face.y() / s, face.width() / s, face.height() / s),
                          4, 4);
    }
}

QIcon FomKX::windowIcon32()
{
    // Draws the icon in code: two overlapping sheets, the front one crossed by five white lines at
    // y 11, 15, 19, 23 and 27.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 0, 128));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(4, 2, 18, 24);
    p.setBrush(QColor(0, 128, 255));
    p.drawRect(10, 6, 18, 24);
    p.setPen(QColor(255, 255, 255));
    for (int y = 11; y < 28; y += 4)
        p.drawLine(13, y, 25, y);
    return QIcon(pixmap);
}
