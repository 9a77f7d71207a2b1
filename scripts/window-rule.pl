#!/usr/bin/env perl
# The window rule of scripts/check-layers.sh: no window file (shell/, */ui/, effects/bar/)
# changes the model or pushes an undo record itself; the edits of project/edits/ do, inside the
# engine's hold. Each file is read whole with its comments, strings and character literals
# blanked (line breaks kept), so a call split over lines or written through a member pointer
# (`&Track::SetMute`, `(t->*f)(...)` after taking it) is seen as well as a plain one.
#
# What fails in a window file:
# - any mention of a mutator only the model has (a call, a member pointer, a declaration using
#   the name): the track list, section lists and places, ranges, speed, media length, routing,
#   mute, solo, the selection, the file of a section, the undo lists;
# - SetStart, SetRange and SetVolume through a receiver that is not one of the widgets, effect
#   windows or devices sharing the names, and those names qualified by a model class;
# - in the main window (shell/), the point-list mutators of parameters (the effect editors in
#   */ui/ change their own working copies of effects);
# - an assignment to a field of Project() other than the window's own paths and folders, a
#   mutable reference to the project settings, the section list or the model, and a change of
#   the selection list.
# Tests and benchmarks are not checked.
# Usage: perl scripts/window-rule.pl FILE...   (prints each fault; exit 1 when there is one)
use strict;
use warnings;

my @modelOnly = qw(
  InsertSection RemoveSection ShiftSectionsFrom PushSectionsAfter AddUndo UndoGroup ChangeRange
  ApplyRange ApplyOptions SetRouting ResetRouting SetSoloTrack SelectOnly AddToSelection
  RemoveFromSelection Detach AttachToTrack SetMediaLength SetSpeed SetFileName SetMute
  DeleteAllTracks InsertIntoTrackList AppendTrack RemoveFromTrackList ReserveTrackList
  CheckFileChanged ForgetDeleted ResetModel InitTrackUnit FreeTrackUnit SetSelection
);
my @pointLists = qw(AddPoint DeletePoint SetPoint SetPoints CopyPoints SetVarying Rescale LoadXML);
my %receivers = (
  SetStart  => qr/^(TimeBar|buddy|hue|CurrentEffect|form)$/,
  SetRange  => qr/^(TimeBar|buddy|hue|CurrentEffect|form)$/,
  SetVolume => qr/^(device)$/,
);
my %ownFields = map { $_ => 1 } qw(projectPath mediaFolder audioFolder imageFolder videoFolder);
my $modelClass = qr/\b(?:Track|Section|FileSection|AudioSection|SpeechSection|ImageSection|VideoSection|PictureSection|OverlaySection|CaptionSection|Parameter|ParameterNumber|ProjectSettings|ProjectModel)/;

my $onlyRe = join('|', @modelOnly);
my $pointRe = join('|', @pointLists);
my $bad = 0;

# Blanks comments, strings and character literals, keeping every line break.
sub code_of {
    my ($text) = @_;
    my $blank = sub { my $s = shift; $s =~ s/[^\n]/ /g; $s };
    $text =~ s{
        (//[^\n]*)
      | (/\*.*?\*/)
      | (R"([^(\s]*)\(.*?\)\4")
      | ("(?:\\.|[^"\\\n])*")
      | ('(?:\\.|[^'\\\n])*')
    }{ $blank->($&) }gsex;
    return $text;
}

sub report {
    my ($file, $code, $at, $lines, $why) = @_;
    my $line = 1 + (substr($code, 0, $at) =~ tr/\n//);
    my $text = $lines->[$line - 1] // '';
    $text =~ s/^\s+|\s+$//g;
    print "model change in a window: $file:$line: $why: $text\n";
    $bad = 1;
}

for my $file (@ARGV) {
    next if $file =~ m{/(tests|bench)/};
    open(my $fh, '<', $file) or next;
    local $/;
    my $raw = <$fh>;
    close $fh;
    my @lines = split /\n/, $raw, -1;
    my $code = code_of($raw);
    my $shell = $file =~ m{(^|/)shell/};

    while ($code =~ /(?<![A-Za-z0-9_])($onlyRe)(?![A-Za-z0-9_])/g) {
        report($file, $code, $-[1], \@lines, $1);
    }
    if ($shell) {
        while ($code =~ /(?<![A-Za-z0-9_])($pointRe)(?![A-Za-z0-9_])/g) {
            report($file, $code, $-[1], \@lines, "$1 (a point list)");
        }
        while ($code =~ /\bPoints\s*\(\s*\)\s*(?:\.\s*(?:erase|clear|push_back|push_front|emplace\w*|insert|splice|sort|remove\w*|pop_\w+|swap|assign|resize|merge|reverse|unique)\b|=(?!=))/g) {
            report($file, $code, $-[0], \@lines, "a point list changed");
        }
        while ($code =~ /(?<!const)\s(?:std::list\s*<\s*Param::Value\s*>|auto)\s*&\s*\w+\s*=\s*[^;]*?Points\s*\(\s*\)\s*;/g) {
            report($file, $code, $-[0], \@lines, "a mutable reference to a point list");
        }
    }
    for my $name (sort keys %receivers) {
        while ($code =~ /([A-Za-z0-9_\]\)]*)\s*(->|\.|::)\s*\Q$name\E\s*(?=[(;,)])/g) {
            my ($receiver, $op, $at) = ($1, $2, $-[0]);
            my $ok = $op eq '::' ? $receiver !~ /^$modelClass$/ : $receiver =~ $receivers{$name};
            report($file, $code, $at, \@lines, $name) unless $ok;
        }
        while ($code =~ /&\s*$modelClass\s*::\s*\Q$name\E\b/g) {
            report($file, $code, $-[0], \@lines, "$name (a member pointer)");
        }
    }
    while ($code =~ /\bProject\s*\(\s*\)\s*\.\s*(\w+)\s*(?:[-+*\/|&^]?=(?!=)|\+\+|--)/g) {
        report($file, $code, $-[0], \@lines, "Project().$1 changed") unless $ownFields{$1};
    }
    while ($code =~ /(?<![A-Za-z0-9_])(?<!const )(ProjectSettings|ProjectModel|SectionList|auto)\s*&\s*\w+\s*=\s*(?:::)?(Project|Model|SelectionList)\s*\(/g) {
        report($file, $code, $-[0], \@lines, "a mutable reference to $2()");
    }
    while ($code =~ /\b(?:Model\s*\(\s*\)\s*\.\s*\w+|SelectionList\s*\(\s*\))\s*(?:\.\s*(?:push_back|insert|erase|clear|emplace\w*|swap|assign|pop_\w+|resize)\b|=(?!=))/g) {
        report($file, $code, $-[0], \@lines, "the selection or the model changed");
    }
}
exit $bad;
