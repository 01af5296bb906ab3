#pragma once

class CancelToken;

// While it lives, Ctrl+C (SIGINT; Ctrl+C and Ctrl+Break on a Windows console) cancels the
// token instead of ending the program, so a run stops between two templates as cancel does
// in the window. A second Ctrl+C ends the program the usual way; the server rolls back the
// template under way when the connection drops.
class InterruptCancels
{
  public:
    explicit InterruptCancels(CancelToken *token);
    ~InterruptCancels();
    InterruptCancels(const InterruptCancels &) = delete;
    InterruptCancels &operator=(const InterruptCancels &) = delete;

  private:
    struct Private;
    Private *d;
};
