// The password of an installation's encrypted files, settled before the
// first file is written when someone is there to answer.
#pragma once

class RunContext;
struct PreflightResult;

// What a person is told when the password entered does not open the files.
constexpr char kWrongPasswordText[] = "The password is wrong.";

// When the walk found encrypted files and no password is known yet, asks for
// it (the usual prompt) and tries it on one of them; a wrong one is said so
// once and asked again. The extraction then takes the remembered password
// without asking. False after Cancel, which is what a cancelled prompt is to
// the extraction (the run cancelled, "Wrong password for" the file, nothing
// extracted): the installation then stops before anything is run or written.
// Runs that show no window of their own are left alone: an unattended one
// asks nobody, a silent one (/s) adds no question, and in both a wrong
// password fails each encrypted file as it always did.
bool settle_password(RunContext& run, const PreflightResult& plan);

// The summary of an installation whose only failures were its encrypted
// files' checksums under a wrong password: nothing is corrupt, and another
// download would not help.
constexpr char kWrongPasswordSummary[] =
    "The password is wrong, so the encrypted files were not installed.\n"
    "Run the installation again with the right password.";

// Whether the failures of the installation just ended (exit code 3, each
// one an error line) can all be encrypted files that the run's password did
// not open: the password does not open the probe entry, and there are no
// more errors than encrypted files.
bool failed_for_password(RunContext& run);
