#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every message box of the tool goes through here, so tests can read and answer them.
// Boxes are modal, with no icon.
class Prompter
{
  public:
    virtual ~Prompter() = default;
    // A box with an OK button.
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // A box with Yes and No, Yes the default; true for Yes. An informative text stands below
    // the main text; details, when given, are behind the box's "Show Details..." button.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text,
                          const QString &informative = QString(),
                          const QString &details = QString()) = 0;
    // The same with one more button, actionText, that runs action over the box (the box
    // stays up, its answer still to come). Where there is no such button it asks as above.
    virtual bool askYesNoWithAction(QWidget *parent, const QString &title, const QString &text,
                                    const QString &informative, const QString &details,
                                    const QString &actionText,
                                    const std::function<void(QWidget *over)> &action)
    {
        Q_UNUSED(actionText);
        Q_UNUSED(action);
        return askYesNo(parent, title, text, informative, details);
    }

    // A file to write (or to read) chosen in a file dialog; empty when the user cancels.
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &filter);
    virtual QString openFileName(QWidget *parent, const QString &title, const QString &filter);

    static Prompter &instance();
    // Replaces the message boxes (tests); nullptr restores them.
    static void setInstance(Prompter *prompter);
};

inline Prompter &prompter()
{
    return Prompter::instance();
}
