#pragma once

#include "cli/command.h"
#include "core/package/template_package.h"

// What import (and the copy between servers) is asked to do with a package.
struct PackageImportOptions {
    QString server; // of the target
    QString password;
    QString target;
    bool dryRun = false;
    bool yes = false;
    QString scriptFile; // not empty: write the script there instead of writing the target
    int lockTimeoutSeconds = 30;
};

// The import as the command line runs it: the version gate on the target's server, the
// compare, then the dry run's report, the script, or the confirmed run. Returns the exit code.
int runPackageImport(const Output &output, const TemplatePackage &package,
                     const PackageImportOptions &options);
