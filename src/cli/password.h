#pragma once

#include <QString>

// The environment variable that may hold the sa password.
inline const char kPasswordVariable[] = "VTCOPY_SA_PASSWORD";
// The sa password of the source's server when the copy goes from one server to another.
inline const char kSourcePasswordVariable[] = "VTCOPY_SOURCE_SA_PASSWORD";

enum class PasswordSource { Stdin, Environment, Prompt, None };

// Where the password comes from: one line of stdin when asked for, else the environment,
// else a prompt when stdin is a terminal. Never the command line, where others can read it.
PasswordSource passwordSource(bool fromStdin);

// Reads the password from its source. False, with *error, when there is none to read.
bool readPassword(PasswordSource source, QString *password, QString *error);

// One line from stdin without its line end; false at end of input.
bool readStdinLine(QString *line);
// A line typed on the terminal without echoing it; the prompt goes to stderr.
bool readHiddenLine(const QString &prompt, QString *line);
