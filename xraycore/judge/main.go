// qorl-xray-judge FILE...
//
// Loads each tunnel-mode configuration with the engine's own configuration
// reader, as the elevated core would, and reports what the engine would do
// that the tunnel mode must never allow: a Unix socket to listen on, a file
// read other than the two geo files, a fallback or REALITY target that is
// not a TCP address, an environment variable read or written, a log or key
// log written, files served, raw ICMP sockets, socket options of the
// configuration's choosing, a webhook, a panic. What it would do that the
// allow-list lets it do (other processes opened by a process rule) is
// printed as a note, and a file with notes alone is clean.
//
// Exit status: 1 if any file has a finding, 2 for a usage error or a file
// that cannot be read, 0 otherwise. A configuration the engine refuses is
// reported on its own line and is not a finding; since a refusal stops the
// reader half way, every inbound, outbound, rule, name server, host entry
// and section is also built on its own.
package main

import (
	"fmt"
	"os"
	"runtime"
	"sort"
	"strings"

	"github.com/xtls/xray-core/common/log"
)

// The engine's default log writes to standard output, which is the
// judge's report.
type silentLog struct{}

func (silentLog) Handle(log.Message) {}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: qorl-xray-judge FILE...")
		os.Exit(2)
	}
	// The reader forces two collections for each geo list it loads, which
	// cost far less over one processor than over many.
	if os.Getenv("GOMAXPROCS") == "" {
		runtime.GOMAXPROCS(1)
	}
	log.RegisterHandler(silentLog{})
	if err := installHooks(); err != nil {
		fmt.Fprintln(os.Stderr, "qorl-xray-judge: "+err.Error())
		os.Exit(2)
	}
	status := 0
	for _, name := range os.Args[1:] {
		data, err := os.ReadFile(name)
		if err != nil {
			fmt.Fprintln(os.Stderr, "qorl-xray-judge: cannot read "+name)
			status = 2
			continue
		}
		j := judge(data)
		for _, line := range j.refusals {
			fmt.Println(name + ": " + line)
		}
		sort.Strings(j.findings)
		flagged := false
		for _, finding := range j.findings {
			fmt.Println(name + ": " + finding)
			flagged = flagged || !strings.HasPrefix(finding, notePrefix)
		}
		if !flagged {
			fmt.Println(name + ": clean")
		} else if status == 0 {
			status = 1
		}
	}
	os.Exit(status)
}
