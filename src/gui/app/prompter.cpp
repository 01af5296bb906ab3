/*
 * Prompter::instance hands out either the prompter set through setInstance or a function-local
 * MessageBoxPrompter that shows modal QMessageBox dialogs with no icon. File choices go straight
 * to QFileDialog's static calls, starting with no directory. The override is a raw pointer the
 * code does not own, so whoever sets it keeps it alive until it is reset with nullptr.
 */
#include "gui/app/prompter.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace
{

class MessageBoxPrompter : public Prompter
{
  public:
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
        box.exec();
    }

    bool askYesNo(QWidget *parent, const QString &title, const QString &text,
                  const QString &informative, const QString &details) override
    {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        box.setInformativeText(informative);
        box.setDetailedText(details);
        box.setDefaultButton(QMessageBox::Yes);
        // Escape or closing the frame gives a result other than Yes, so it counts as No.
        return box.exec() == QMessageBox::Yes;
    }

    bool askYesNoWithAction(QWidget *parent, const QString &title, const QString &text,
                            const QString &informative, const QString &details,
                            const QString &actionText,
                            const std::function<void(QWidget *over)> &action) override
    {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        box.setInformativeText(informative);
        box.setDetailedText(details);
        box.setDefaultButton(QMessageBox::Yes);
        // ActionRole places the extra button beside Yes and No.
        QPushButton *extra = box.addButton(actionText, QMessageBox::ActionRole);
        // Any button of a message box closes it; this one only opens something over it.
        extra->disconnect();
        // The box and action are captured by reference; both outlive the lambda because exec
        // returns only once the box has closed, and the connection is removed with the box.
        QObject::connect(extra, &QPushButton::clicked, &box, [&box, &action] { action(&box); });
        return box.exec() == QMessageBox::Yes;
    }
};

Prompter *g_override = nullptr;

} // namespace

QString Prompter::saveFileName(QWidget *parent, const QString &title, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, title, QString(), filter);
}

QString Prompter::openFileName(QWidget *parent, const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

Prompter &Prompter::instance()
{
    static MessageBoxPrompter boxes;
    // The override wins while it is set; the static box prompter is built on first call and lasts
    // until program exit.
    return g_override ? *g_override : boxes;
}

void Prompter::setInstance(Prompter *prompter)
{
    g_override = prompter;
}
