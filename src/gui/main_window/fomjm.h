#pragma once

#include "core/catalogue/selection_list.h"
#include "core/copy/copy_report.h"
#include "core/copy/copy_types.h"
#include "core/data/login_target.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

class DataControl;
class Worker;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QTableView;

// The main window's controls. They live while the window is loaded; closing destroys them.
class FomJMForm : public QMainWindow
{
    Q_OBJECT
  public:
    explicit FomJMForm(QWidget *parent = nullptr);

    QComboBox *CobMK = nullptr;
    QComboBox *CobXD = nullptr;
    QLineEdit *TxtJS = nullptr;
    QTableView *DaGMB = nullptr;
    QListView *LstYx = nullptr;
    QPushButton *CmdOK = nullptr;
    QPushButton *CmdNO = nullptr;
    QPushButton *Cmd1 = nullptr;
    QPushButton *Cmd2 = nullptr;
    QPushButton *Cmd3 = nullptr;
    QPushButton *Cmd4 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Lab2 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    DataControl *Adodc1 = nullptr;
    SelectionList *selection = nullptr;
    QMenu *menuSystem = nullptr;
    QAction *actionReLogin = nullptr;
    QAction *actionExit = nullptr;
    QMenu *menuTools = nullptr;
    QAction *actionHistory = nullptr;
    QAction *actionCompare = nullptr;
    QAction *actionCopyToMany = nullptr;
    QAction *actionExport = nullptr;
    QAction *actionImport = nullptr;

    static QIcon windowIcon16();

    // The copy run under way, if any: closing the window then asks whether to cancel it and
    // closes once it has ended.
    QPointer<Worker> runUnderWay;
    bool closeWhenRunEnds = false;

  signals:
    void closing();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void bindGridToCatalogue();
};

// Writes a label's text; labels size themselves to their text.
void setLabelText(QLabel *label, const QString &text);

// The main window object. It holds the filter clauses and lives for the whole run, while its
// window is loaded on first use and destroyed by exit and re-login. It says what the user did
// through its signals; whoever owns it opens the login window and ends the program.
class FomJM : public QObject
{
    Q_OBJECT
  public:
    FomJM();
    ~FomJM() override;

    // Filter clauses: module, template type, name.
    QString Num;
    QString Num1;
    QString Num2;

    // Seconds a copy waits for a template that another user of the server keeps locked.
    int lockTimeout = kDefaultLockTimeoutSeconds;

    // The window's controls, loaded (not shown) when they do not exist.
    FomJMForm *form();
    FomJMForm *loadedForm() const { return m_form; }
    bool isShown() const;
    void show();
    // Destroys the window and its controls; the object and its clauses stay.
    void unload();

    // Points the catalogue at a database and statement and refreshes it; false on failure.
    bool openCatalogue(const LoginTarget &target, const QString &statement);
    void setAccountSets(const QString &source, const QString &target);

    // Rebuilds the catalogue statement from the clauses and the filter controls, refreshes.
    void CX();
    void chooseModule();

    void takeCurrent();
    void takeRest();
    void removeSelected();
    void clearSelection();
    // 确定: the selection into the login's target.
    void copyRun();
    // 复制到多个账套, once the targets are chosen: the selection into each of them; with
    // targetServer, into account sets of that server (its sa password with it).
    QList<TargetOutcome> copyInto(const QStringList &targets,
                                  const QString &targetServer = QString(),
                                  const QString &targetPassword = QString());

    // Templates to compare: the selection list's entries, and the rows of the catalogue as
    // the current filter left it. Empty while the window is not loaded.
    QList<CopyItem> selectedTemplates() const;
    QList<CopyItem> catalogueTemplates() const;

    void exit();
    void reLogin();

  signals:
    // 重注册(&R): the window is unloaded; the login window is to open.
    void reLoginRequested();
    // 退出 or 退出(&X): the window is unloaded; the program is to end.
    void exitRequested();
    // The window was closed by its frame (or by close()) and is gone.
    void frameClosed();
    // Menu 工具(&T): windows that the main window does not own; the application opens them.
    void historyRequested();
    void compareRequested();
    void copyToManyRequested();
    // 查看版式… in the copy's confirmation: the layouts of the templates the copy writes, drawn
    // over the box `over` while it waits for the answer.
    void sketchRequested(QWidget *over, const QList<CopyItem> &items);
    // 导出所选模版 and 从文件导入模版: the application runs them with the login's values.
    void exportRequested();
    void importRequested();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // 退出, 重注册 or the frame asked for while a copy run is under way: done once the run
    // has ended and said how it went, so a run is never cut off halfway.
    enum class Deferred { Nothing, Exit, ReLogin };
    void runEnded();
    // The copy's conversation over this window, into one target or several.
    QList<TargetOutcome> runCopy(bool severalTargets, const QStringList &targets,
                                 const QString &targetServer = QString(),
                                 const QString &targetPassword = QString());

    void wire(FomJMForm *form);
    void showCount();
    void showSelectionOutcome(SelectionList::Outcome outcome);
    void reportFailure(const QString &message);

    QPointer<FomJMForm> m_form;
    int m_running = 0;
    Deferred m_deferred = Deferred::Nothing;
};
