/*
 * Builds the template-copy main window and the object that drives it. FomJMForm lays out the
 * filter lists, the catalogue grid bound to the DataControl's record set and the selection list,
 * and keeps the grid's current row and the record set's current row in step. FomJM creates the
 * form on first use, wires its buttons, lists and keys to its own slots and passes the menu
 * choices on as signals. The filter slots rebuild the catalogue statement from Num, Num1, Num2 and
 * the filter controls, the arrow buttons move catalogue rows into the SelectionList, and 确定 or
 * copyInto runs a CopyConversation. While a run is counted in m_running, exit, re-login and frame
 * closes are held in m_deferred and carried out by runEnded once the count is back to zero.
 */
#include "gui/main_window/fomjm.h"

#include "core/catalogue/catalogue_query.h"
#include "core/catalogue/selection_list.h"
#include "core/copy/copy_report.h"
#include "core/data/data_control.h"
#include "core/data/module1.h"
#include "core/data/worker.h"
#include "gui/app/enter_key.h"
#include "gui/app/fonts.h"
#include "gui/app/prompter.h"
#include "gui/app/twips.h"
#include "gui/copy/copy_conversation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>

#include <utility>

namespace
{

const QString kFailureTitle = QStringLiteral("提示信息");

// A list that starts with no item chosen, so the first pick by the user is what fires
// QComboBox::activated and filters the catalogue.
QComboBox *chooseOnlyList(QWidget *parent, const char *name, const QStringList &items)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(items);
    // Index -1 leaves the box blank; currentText() is then empty until the user chooses.
    list->setCurrentIndex(-1);
    return list;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // Off, so a button does not turn into the default button just by taking the focus.
    b->setAutoDefault(false);
    return b;
}

QLabel *label(QWidget *parent, const char *name, const QString &caption)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setText(caption);
    return l;
}

void paintRed(QLabel *label)
{
    QPalette palette = label->palette();
    // QLabel draws its text in the WindowText role, so only that colour changes.
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    label->setPalette(palette);
}

// Hands chosen key presses to a handler, which may consume them.
class KeyHook : public QObject
{
  public:
    using Handler = std::function<bool(QKeyEvent *)>;
    // The handler gets every key press of the watched object; returning true consumes it, false
    // lets it go on to the object.
    KeyHook(QObject *parent, Handler handler) : QObject(parent), m_handler(std::move(handler)) {}

  protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            return m_handler(static_cast<QKeyEvent *>(event));
        return false;
    }

  private:
    Handler m_handler;
};

bool isEnter(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

// adjustSize() after setText() makes the label's width follow its text, since the labels are
// placed with fixed twip sizes.
void setLabelText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

FomJMForm::FomJMForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FomJM"));
    // Closing the form destroys it; FomJM holds it in a QPointer, which then reads null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("模板复制"));
    setWindowIcon(windowIcon16());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    menuSystem = menuBar()->addMenu(QStringLiteral("系统(&S)"));
    actionReLogin = menuSystem->addAction(QStringLiteral("重注册(&R)"));
    actionReLogin->setObjectName(QStringLiteral("重注册"));
    actionExit = menuSystem->addAction(QStringLiteral("退出(&X)"));
    actionExit->setObjectName(QStringLiteral("退出"));

    menuTools = menuBar()->addMenu(QStringLiteral("工具(&T)"));
    actionHistory = menuTools->addAction(QStringLiteral("复制记录(&H)…"));
    actionHistory->setObjectName(QStringLiteral("复制记录"));
    actionCompare = menuTools->addAction(QStringLiteral("比较所选模版(&C)…"));
    actionCompare->setObjectName(QStringLiteral("比较所选模版"));
    actionCopyToMany = menuTools->addAction(QStringLiteral("复制到多个账套(&M)…"));
    actionCopyToMany->setObjectName(QStringLiteral("复制到多个账套"));
    menuTools->addSeparator();
    actionExport = menuTools->addAction(QStringLiteral("导出所选模版(&E)…"));
    actionExport->setObjectName(QStringLiteral("导出所选模版"));
    actionImport = menuTools->addAction(QStringLiteral("从文件导入模版(&I)…"));
    actionImport->setObjectName(QStringLiteral("从文件导入模版"));

    auto *client = new QWidget(this);
    // The client area has a fixed size, and every control below is placed at fixed twip
    // coordinates inside it, with no layout.
    client->setFixedSize(twips(client, 9555), twips(client, 7815));
    setCentralWidget(client);

    CobMK = chooseOnlyList(client, "CobMK", CatalogueQuery::moduleItems());
    placeInTwips(CobMK, 5955, 50, 2040, 300);
    CobXD = chooseOnlyList(client, "CobXD", CatalogueQuery::templateTypeItems());
    placeInTwips(CobXD, 5955, 525, 2040, 300);
    TxtJS = new QLineEdit(client);
    TxtJS->setObjectName(QStringLiteral("TxtJS"));
    TxtJS->setToolTip(QStringLiteral("输入字符后，请按回车或F2检索"));
    placeInTwips(TxtJS, 5955, 990, 2040, 350);

    Adodc1 = new DataControl(this);
    Adodc1->setObjectName(QStringLiteral("Adodc1"));
    DaGMB = new QTableView(client);
    DaGMB->setObjectName(QStringLiteral("DaGMB"));
    DaGMB->setFont(songFont(9));
    DaGMB->horizontalHeader()->setFont(songFont(9));
    DaGMB->setSelectionBehavior(QAbstractItemView::SelectRows);
    DaGMB->setSelectionMode(QAbstractItemView::SingleSelection);
    DaGMB->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DaGMB->setTabKeyNavigation(false);
    DaGMB->verticalHeader()->setDefaultSectionSize(twips(client, 270));
    placeInTwips(DaGMB, 0, 240, 4815, 7185);
    // The grid shows the DataControl's record set directly, so each refresh of Adodc1 redraws it.
    DaGMB->setModel(Adodc1->recordset());
    DaGMB->setColumnWidth(0, twips(client, 900));
    DaGMB->horizontalHeader()->setStretchLastSection(true);
    // Needs the model set first: the bindings use DaGMB's selection model, which setModel()
    // replaces.
    bindGridToCatalogue();

    selection = new SelectionList(this);
    LstYx = new QListView(client);
    LstYx->setObjectName(QStringLiteral("LstYx"));
    LstYx->setModel(selection);
    LstYx->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LstYx->setSelectionMode(QAbstractItemView::SingleSelection);
    {
        QPalette palette = LstYx->palette();
        // The list's background is the Window colour of the palette Qt gives QMenu widgets, with
        // blue text.
        palette.setColor(QPalette::Base, QApplication::palette("QMenu").color(QPalette::Window));
        palette.setColor(QPalette::Text, QColor(0, 0, 255));
        LstYx->setPalette(palette);
    }
    placeInTwips(LstYx, 5400, 1680, 3975, 5430);

    CmdOK = button(client, "CmdOK", QStringLiteral("确定"));
    placeInTwips(CmdOK, 6240, 7320, 975, 375);
    CmdNO = button(client, "CmdNO", QStringLiteral("退出"));
    placeInTwips(CmdNO, 7800, 7320, 975, 375);
    Cmd4 = button(client, "Cmd4", QStringLiteral("<<"));
    placeInTwips(Cmd4, 4920, 5160, 375, 375);
    Cmd3 = button(client, "Cmd3", QStringLiteral("<"));
    placeInTwips(Cmd3, 4920, 4360, 375, 375);
    Cmd2 = button(client, "Cmd2", QStringLiteral(">>"));
    placeInTwips(Cmd2, 4920, 3560, 375, 375);
    Cmd1 = button(client, "Cmd1", QStringLiteral(">"));
    placeInTwips(Cmd1, 4920, 2760, 375, 375);

    Label1 = label(client, "Label1", QStringLiteral("模版类型："));
    placeInTwips(Label1, 5040, 600, 900, 180);
    Label2 = label(client, "Label2", QStringLiteral("模块选择："));
    placeInTwips(Label2, 5040, 120, 900, 180);
    Label3 = label(client, "Label3", QString());
    placeInTwips(Label3, 360, 7440, 720, 210);
    Label3->setFont(songFont(10.5, true));
    paintRed(Label3);
    Label4 = label(client, "Label4", QStringLiteral("模糊查询："));
    placeInTwips(Label4, 5040, 1080, 900, 180);
    Lab2 = label(client, "Lab2", QString());
    placeInTwips(Lab2, 5520, 7200, 705, 210);
    Lab2->setFont(songFont(10.5, true));
    paintRed(Lab2);
    Label5 = label(client, "Label5", QString());
    // Label5 and Label6 get a small placeholder width; setLabelText widens them once the
    // account-set names are written.
    placeInTwips(Label5, 5400, 1440, 90, 180);
    paintRed(Label5);
    Label6 = label(client, "Label6", QString());
    placeInTwips(Label6, 840, 0, 90, 180);
    paintRed(Label6);
    for (QLabel *l : {Label1, Label2, Label4})
        l->adjustSize();

    QWidget *order[] = {CobMK, CobXD, TxtJS, DaGMB, LstYx, CmdOK, CmdNO, Cmd4, Cmd3, Cmd2, Cmd1};
    // Chains the 11 widgets into 10 setTabOrder pairs, from CobMK through Cmd1.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    enterPressesFocusedButton(this);
    // The module list takes the focus first, matching the head of the tab order.
    CobMK->setFocus(Qt::OtherFocusReason);
}

void FomJMForm::bindGridToCatalogue()
{
    CatalogueModel *catalogue = Adodc1->recordset();
    // The record set's current row and the grid's current row follow each other.
    connect(catalogue, &CatalogueModel::currentRowChanged, DaGMB, [this, catalogue](int row) {
        // Blocking the selection model keeps this change from coming back through the second
        // connection as a setCurrentRow call.
        QItemSelectionModel *selection = DaGMB->selectionModel();
        const QSignalBlocker block(selection);
        // A row at or past rowCount means no current record; for example, with 3 rows a row of 3
        // clears the grid's selection.
        if (row >= catalogue->rowCount()) {
            // Set through the grid, so that gaining the focus does not pick its first row.
            DaGMB->setCurrentIndex(QModelIndex());
            selection->clear();
            DaGMB->viewport()->update();
            return;
        }
        const QModelIndex index = catalogue->index(row, 0);
        selection->setCurrentIndex(index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        DaGMB->scrollTo(index);
        DaGMB->viewport()->update();
    });
    connect(DaGMB->selectionModel(), &QItemSelectionModel::currentRowChanged, catalogue,
            [catalogue](const QModelIndex &current) {
                // Clearing the grid's current index gives an invalid index, which is ignored here
                // so the record set's position stays where it is.
                if (current.isValid())
                    catalogue->setCurrentRow(current.row());
            });
}

void FomJMForm::closeEvent(QCloseEvent *event)
{
    // Only a run whose worker is still running reaches this; a run that is counted but not yet
    // working is caught first by FomJM::eventFilter, which sees the close before this handler
    // does.
    if (runUnderWay && runUnderWay->isRunning()) {
        // Never closed half-way through a template: the run is cancelled, and the window
        // closes once it has ended and rolled that template back.
        event->ignore();
        // closeWhenRunEnds stops the question from being asked again for later close attempts once
        // the user has agreed.
        if (!closeWhenRunEnds &&
            prompter().askYesNo(this, copyMessageTitle(), copyRunningCloseText(),
                                copyRunningCloseInformative())) {
            closeWhenRunEnds = true;
            runUnderWay->cancel();
        }
        return;
    }
    // Emitted only when the close goes ahead, which, together with WA_DeleteOnClose, destroys the
    // form.
    emit closing();
    event->accept();
}

QIcon FomJMForm::windowIcon16()
{
    // A 16 by 16 icon of two overlapping page outlines, the blue one offset 4 right and 2 down
    // from the white one.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 0, 128));
    p.setBrush(Qt::white);
    p.drawRect(1, 1, 9, 12);
    p.setBrush(QColor(0, 128, 255));
    p.drawRect(5, 3, 9, 12);
    return QIcon(pixmap);
}

FomJM::FomJM() = default;

FomJM::~FomJM()
{
    // The QPointer is null once the form has been destroyed or unloaded, and deleting null does
    // nothing.
    delete m_form.data();
}

FomJMForm *FomJM::form()
{
    // Each new form is wired once, right after it is created; show() and every slot go through
    // here.
    if (!m_form) {
        m_form = new FomJMForm;
        wire(m_form);
    }
    return m_form;
}

bool FomJM::isShown() const
{
    return m_form && m_form->isVisible();
}

void FomJM::show()
{
    form()->show();
    // form() has just set m_form, so it is not null here.
    m_form->activateWindow();
    m_form->CobMK->setFocus(Qt::OtherFocusReason);
}

void FomJM::unload()
{
    if (!m_form)
        return;
    FomJMForm *form = m_form;
    // Cleared before hiding, so the closing handler and later form() calls no longer see this
    // form; the next form() builds a new one.
    m_form = nullptr;
    form->hide();
    // The button or menu entry that asked for this is still on the stack.
    form->deleteLater();
}

void FomJM::wire(FomJMForm *f)
{
    // The filter lets FomJM see the form's close events before FomJMForm::closeEvent does.
    f->installEventFilter(this);
    connect(f, &FomJMForm::closing, this, [this, f] {
        // Closed by its frame: the window goes, the object stays.
        if (m_form == f) {
            m_form = nullptr;
            emit frameClosed();
        }
    });
    connect(f->actionExit, &QAction::triggered, this, &FomJM::exit);
    connect(f->CmdNO, &QPushButton::clicked, this, &FomJM::exit);
    connect(f->actionReLogin, &QAction::triggered, this, &FomJM::reLogin);
    connect(f->actionHistory, &QAction::triggered, this, &FomJM::historyRequested);
    connect(f->actionCompare, &QAction::triggered, this, &FomJM::compareRequested);
    connect(f->actionCopyToMany, &QAction::triggered, this, &FomJM::copyToManyRequested);
    connect(f->actionExport, &QAction::triggered, this, &FomJM::exportRequested);
    connect(f->actionImport, &QAction::triggered, this, &FomJM::importRequested);

    connect(f->CobMK, &QComboBox::activated, this, &FomJM::chooseModule);
    connect(f->CobXD, &QComboBox::activated, this, &FomJM::CX);
    // Enter in either list moves on by a Tab keystroke; the Enter itself goes through.
    auto tabOnEnter = [f](QKeyEvent *event) {
        // Posted rather than sent, so the Tab is handled after the Enter has gone through; with no
        // focus widget it goes to the form.
        if (isEnter(event)) {
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : f;
            QCoreApplication::postEvent(
                target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        }
        return false;
    };
    f->CobMK->installEventFilter(new KeyHook(f->CobMK, tabOnEnter));
    f->CobXD->installEventFilter(new KeyHook(f->CobXD, tabOnEnter));
    f->TxtJS->installEventFilter(new KeyHook(f->TxtJS, [this](QKeyEvent *event) {
        // F2 or Enter re-runs the filter with the text typed so far; the key still reaches the
        // line edit.
        if (event->key() == Qt::Key_F2 || isEnter(event))
            CX();
        return false;
    }));

    connect(f->Cmd1, &QPushButton::clicked, this, &FomJM::takeCurrent);
    connect(f->Cmd2, &QPushButton::clicked, this, &FomJM::takeRest);
    connect(f->Cmd3, &QPushButton::clicked, this, &FomJM::removeSelected);
    connect(f->Cmd4, &QPushButton::clicked, this, &FomJM::clearSelection);
    // Enter on the grid takes the current row into the selection, the same as a double click or
    // the > button.
    f->DaGMB->installEventFilter(new KeyHook(f->DaGMB, [this](QKeyEvent *event) {
        if (isEnter(event))
            takeCurrent();
        return false;
    }));
    connect(f->DaGMB, &QAbstractItemView::doubleClicked, this, &FomJM::takeCurrent);
    connect(f->LstYx, &QAbstractItemView::doubleClicked, this, &FomJM::removeSelected);
    connect(f->CmdOK, &QPushButton::clicked, this, &FomJM::copyRun);
}

bool FomJM::openCatalogue(const LoginTarget &target, const QString &statement)
{
    FomJMForm *f = form();
    f->Adodc1->setConnection(target);
    f->Adodc1->setRecordSource(statement);
    // On failure the caller gets false with the error left in Adodc1, and Label3 keeps its old
    // count.
    if (!f->Adodc1->refresh())
        return false;
    setLabelText(f->Label3, QString::number(f->Adodc1->recordset()->recordCount()));
    return true;
}

void FomJM::setAccountSets(const QString &source, const QString &target)
{
    FomJMForm *f = form();
    setLabelText(f->Label6, QStringLiteral("标准账套： ") + source);
    setLabelText(f->Label5, QStringLiteral("目标账套： ") + target);
}

void FomJM::reportFailure(const QString &message)
{
    prompter().information(m_form, kFailureTitle, message);
}

void FomJM::chooseModule()
{
    FomJMForm *f = form();
    // moduleClause writes the module's clause into Num through the pointer; CX then builds the
    // statement with it.
    CatalogueQuery::moduleClause(f->CobMK->currentText(), &Num);
    CX();
}

void FomJM::CX()
{
    FomJMForm *f = form();
    // The template type goes in both as text and as index, with the fuzzy-search text; Num1 and
    // Num2 are passed as they stand.
    const QString statement = CatalogueQuery::rebuild(Num, Num1, Num2, f->CobXD->currentText(),
                                                      f->CobXD->currentIndex(), f->TxtJS->text());
    f->Adodc1->setRecordSource(statement);
    if (!f->Adodc1->refresh()) {
        // The failure is shown to the user and the record count label is left as it was.
        reportFailure(f->Adodc1->lastError());
        return;
    }
    setLabelText(f->Label3, QString::number(f->Adodc1->recordset()->recordCount()));
}

void FomJM::showCount()
{
    // Dereferences m_form, so it is only called while the form is loaded.
    setLabelText(m_form->Lab2, QString::number(m_form->selection->count()));
}

void FomJM::takeCurrent()
{
    FomJMForm *f = form();
    showSelectionOutcome(f->selection->takeCurrent(f->Adodc1->recordset()));
}

void FomJM::takeRest()
{
    FomJMForm *f = form();
    showSelectionOutcome(f->selection->takeRest(f->Adodc1->recordset()));
}

void FomJM::showSelectionOutcome(SelectionList::Outcome outcome)
{
    const QString message = SelectionList::messageFor(outcome);
    // An empty message means the outcome needs no prompt.
    if (!message.isEmpty())
        prompter().information(m_form, SelectionList::MessageTitle, message);
    // Checked again after the prompt, since showCount needs the form.
    if (m_form)
        showCount();
}

void FomJM::removeSelected()
{
    FomJMForm *f = form();
    const QModelIndex selected = f->LstYx->currentIndex();
    const int select = f->selection->removeAt(
        selected.isValid() && f->LstYx->selectionModel()->isSelected(selected) ? selected.row()
                                                                               : -1,
        f->Adodc1->recordset());
    // removeAt answers with the row to select next, or a negative value when nothing remains to
    // select.
    if (select >= 0)
        f->LstYx->setCurrentIndex(f->selection->index(select));
    else
        f->LstYx->selectionModel()->clear();
    showCount();
}

void FomJM::clearSelection()
{
    FomJMForm *f = form();
    f->selection->clear(f->Adodc1->recordset());
    showCount();
}

void FomJM::copyRun()
{
    // 确定 copies into one target: the account set stored by the login in Module1::StrMBK.
    runCopy(false, {Module1::StrMBK});
}

QList<TargetOutcome> FomJM::copyInto(const QStringList &targets, const QString &targetServer,
                                     const QString &targetPassword)
{
    return runCopy(true, targets, targetServer, targetPassword);
}

QList<TargetOutcome> FomJM::runCopy(bool severalTargets, const QStringList &targets,
                                    const QString &targetServer, const QString &targetPassword)
{
    // Counted before anything else; the scope guard calls runEnded on every way out, which carries
    // out anything deferred during the run.
    ++m_running;
    const auto ended = qScopeGuard([this] { runEnded(); });
    FomJMForm *f = form();
    // The conversation gets the login's server, password and source account set, the targets, the
    // selected templates and lockTimeout, and it lives only for this call.
    CopyConversation conversation(f,
                                  severalTargets ? CopyConversation::Shape::SeveralTargets
                                                 : CopyConversation::Shape::OneTarget,
                                  {Module1::StrFWQ, Module1::StrSA, Module1::StrBZK, targets,
                                   selectedTemplates(), lockTimeout, targetServer, targetPassword});
    // While the run itself goes on, closing the window asks whether to cancel it.
    connect(&conversation, &CopyConversation::runStarted, f, [f](Worker *worker) {
        // From here until runEnded, a close of the form goes to FomJMForm::closeEvent, which asks
        // whether to cancel.
        f->runUnderWay = worker;
        f->closeWhenRunEnds = false;
    });
    connect(&conversation, &CopyConversation::runEnded, f, [f] { f->runUnderWay = nullptr; });
    connect(&conversation, &CopyConversation::sketchRequested, this, &FomJM::sketchRequested);
    const QList<TargetOutcome> runs = conversation.run();
    // The user agreed to close during the run: the close is replayed now, while m_running is still
    // counted because the guard runs only on return.
    if (m_form && m_form->closeWhenRunEnds) {
        m_form->closeWhenRunEnds = false;
        m_form->close();
    }
    return runs;
}

QList<CopyItem> FomJM::selectedTemplates() const
{
    QList<CopyItem> items;
    if (m_form) {
        // Entry ids are narrowed to qint32 for CopyItem.
        for (const SelectionEntry &entry : m_form->selection->entries())
            items.append({qint32(entry.id), entry.name});
    }
    return items;
}

QList<CopyItem> FomJM::catalogueTemplates() const
{
    QList<CopyItem> items;
    if (!m_form)
        return items;
    const RecordSet &set = m_form->Adodc1->recordset()->recordSet();
    const int id = set.fieldIndex(QStringLiteral("VT_ID"));
    const int name = set.fieldIndex(QStringLiteral("VT_Name"));
    // Without a VT_ID column there is nothing to compare; a missing VT_Name column only leaves the
    // names empty.
    if (id < 0)
        return items;
    for (int row = 0; row < set.recordCount(); ++row) {
        bool ok = false;
        const qint32 value = set.value(row, id).toInt(&ok);
        // Rows whose VT_ID does not convert to a number are skipped; for example, 3 rows with one
        // empty id give 2 items.
        if (ok)
            items.append({value, name < 0 ? QString() : set.value(row, name).toString()});
    }
    return items;
}

void FomJM::exit()
{
    if (m_running > 0) {
        // Exit always replaces whatever was deferred, including a pending re-login.
        m_deferred = Deferred::Exit;
        return;
    }
    unload();
    emit exitRequested();
}

void FomJM::reLogin()
{
    if (m_running > 0) {
        // A re-login does not replace a pending exit.
        if (m_deferred == Deferred::Nothing)
            m_deferred = Deferred::ReLogin;
        return;
    }
    unload();
    emit reLoginRequested();
}

void FomJM::runEnded()
{
    // Runs may nest; only the outermost end, with the count back at 0, acts.
    if (--m_running > 0)
        return;
    // m_deferred is reset before exit or reLogin is called, and with m_running at 0 they act at
    // once instead of deferring again.
    switch (std::exchange(m_deferred, Deferred::Nothing)) {
    case Deferred::Exit:
        exit();
        break;
    case Deferred::ReLogin:
        reLogin();
        break;
    case Deferred::Nothing:
        break;
    }
}

bool FomJM::eventFilter(QObject *watched, QEvent *event)
{
    // The frame closes the window only once the run has ended. While the copy itself runs,
    // the window asks whether to cancel it (FomJMForm::closeEvent).
    const bool copying = m_form && m_form->runUnderWay && m_form->runUnderWay->isRunning();
    // A close while a run is counted but its worker is not running, for example while the
    // conversation is still asking, is turned into a deferred exit.
    if (event->type() == QEvent::Close && watched == m_form && m_running > 0 && !copying) {
        event->ignore();
        m_deferred = Deferred::Exit;
        return true;
    }
    return QObject::eventFilter(watched, event);
}
