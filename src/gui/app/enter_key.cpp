/*
 * Enter or keypad Enter on a focused, enabled push button becomes one click through an event
 * filter. enterPressesFocusedButton takes the default and auto-default roles from every push
 * button already in the window and installs one shared filter on each; the window owns the filter.
 */
#include "gui/app/enter_key.h"

#include <QKeyEvent>
#include <QPushButton>

namespace
{

class EnterPressesButton : public QObject
{
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Passes only with no modifier or just the keypad flag, so Shift+Enter or Ctrl+Enter reach
        // the button untouched.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        // The cast holds because the filter is installed only on push buttons.
        auto *button = static_cast<QPushButton *>(watched);
        if (!button->isEnabled())
            return false;
        // Like Enter on an auto-default button, without making it the window's default.
        if (!key->isAutoRepeat())
            button->click();
        // Consumed even when auto-repeated, so holding Enter clicks once and the button never sees
        // the key itself.
        return true;
    }
};

} // namespace

void enterPressesFocusedButton(QWidget *window)
{
    auto *filter = new EnterPressesButton(window);
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(filter);
    }
}
