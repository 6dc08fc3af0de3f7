// qorl-engine-judge FILE...
//
// Loads each tunnel-mode configuration with the reference engine's own JSON
// loader, as the elevated core would, and reports what the engine would do
// that the tunnel mode must never allow: a Unix socket to listen on or
// connect to, a file read other than the two geo files, a fallback that is
// not a TCP address, an environment variable read, a log file written.
// The tun inbound is taken out first: this engine has none.
//
// Exit status: 1 if any file has a finding (a panic of the engine is one),
// 2 for a usage error or a file that cannot be read, 0 otherwise. A configuration the engine refuses is
// reported on its own line and is not a finding; since a refusal stops the
// engine half way, every inbound, outbound, rule, name server, host entry
// and section is also built on its own, so that a refused part cannot hide
// what the parts after it would do.
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io/ioutil"
	"os"
	"runtime"
	"sort"
	"strings"

	core "v2ray.com/core"
	"v2ray.com/core/common/errors"
	"v2ray.com/core/infra/conf"
	jsonreader "v2ray.com/core/infra/conf/json"
	"v2ray.com/core/infra/conf/serial"
)

func osSetenv(key, value string) error { return os.Setenv(key, value) }

type judgement struct {
	name     string
	seen     map[string]bool
	findings []string
	refusals []string
	panicked bool
}

func (j *judgement) found(what string) {
	if !j.seen[what] {
		j.seen[what] = true
		j.findings = append(j.findings, what)
	}
}

func oneLine(err error) string {
	return strings.Join(strings.Fields(err.Error()), " ")
}

// missingGeoName is the list a geo lookup did not find, if that is what
// stopped the loading.
func missingGeoName(err error) (string, bool) {
	text := errors.Cause(err).Error()
	at := strings.Index(text, " not found in ")
	if at < 0 {
		return "", false
	}
	rest := text[at+len(" not found in "):]
	// The file name has no colon: the loader splits "ext:" on colons.
	colon := strings.Index(rest, ": ")
	if colon < 0 {
		return "", false
	}
	return rest[colon+2:], true
}

func withoutTun(list []conf.InboundDetourConfig) []conf.InboundDetourConfig {
	var kept []conf.InboundDetourConfig
	for _, inbound := range list {
		if strings.ToLower(inbound.Protocol) != "tun" {
			kept = append(kept, inbound)
		}
	}
	return kept
}

// panicSite names the engine's function where the panic being recovered
// began, and its line.
func panicSite() string {
	pcs := make([]uintptr, 64)
	frames := runtime.CallersFrames(pcs[:runtime.Callers(2, pcs)])
	for {
		frame, more := frames.Next()
		if strings.HasPrefix(frame.Function, "v2ray.com/") {
			return fmt.Sprintf(" (%s, %s:%d)", frame.Function, frame.File, frame.Line)
		}
		if !more {
			return ""
		}
	}
}

// survivePanic, deferred, turns a panic of the engine into the file's one
// such finding and lets the judging go on: a core that does not recover it
// takes the elevated worker down with no clean-up.
func (j *judgement) survivePanic() {
	cause := recover()
	if cause == nil || j.panicked {
		return
	}
	j.panicked = true
	j.found("engine panicked: " + strings.Join(strings.Fields(fmt.Sprint(cause)), " ") + panicSite())
}

// load decodes and builds one text as the engine does, tun inbound taken
// out; with create it also creates the instance (its features, no start).
// Geo lists the loading asks for are made up and the text loaded again.
// A panic is a finding, and leaves no error.
func (j *judgement) load(text []byte, create bool) error {
	defer j.survivePanic()
	for {
		config, err := serial.DecodeJSONConfig(bytes.NewReader(text))
		if err != nil {
			return err
		}
		if config.InboundConfig != nil && strings.ToLower(config.InboundConfig.Protocol) == "tun" {
			config.InboundConfig = nil
		}
		config.InboundDetours = withoutTun(config.InboundDetours)
		config.InboundConfigs = withoutTun(config.InboundConfigs)
		built, err := config.Build()
		if err != nil {
			if name, ok := missingGeoName(err); ok && addGeoName(name) {
				continue
			}
			return err
		}
		judgeBuiltConfig(built, j.found)
		if !create {
			return nil
		}
		server, err := core.New(built)
		if err != nil {
			return err
		}
		return server.Close()
	}
}

// part builds one piece on its own; its refusal is shown when asked.
func (j *judgement) part(where string, text []byte, show bool) {
	if err := j.load(text, false); err != nil && show {
		j.refusals = append(j.refusals, "engine refused "+where+": "+oneLine(err))
	}
}


// inbound builds an inbound whole, and its listen address, stream and
// proxy settings each beside a harmless rest, so that an error in one does
// not hide the others. The tun inbound is judged only by its listen address
// and stream: the rest is not this engine's.
func (j *judgement) inbound(where string, raw json.RawMessage, transport interface{}) {
	list := members(raw)
	protocolRaw, _ := lookup(list, "protocol")
	var protocol string
	_ = json.Unmarshal(protocolRaw, &protocol)
	protocol = strings.ToLower(protocol)
	tun := protocol == "tun"
	if !tun {
		j.part(where, object("inbounds", array(raw), "transport", transport), true)
	}
	// The parts keep the tag, so that they name the inbound as the whole
	// does. A later member overrides an earlier one, for the engine's
	// decoder too.
	tag := optional(lookup(list, "tag"))
	benign := func(extra ...interface{}) []byte {
		pairs := append([]interface{}{"tag", tag, "protocol", `"socks"`, "listen", `"127.0.0.1"`, "port", "1"}, extra...)
		return object("inbounds", array(object(pairs...)), "transport", transport)
	}
	if listen, ok := lookup(list, "listen"); ok {
		port, hasPort := lookup(list, "port")
		if !hasPort {
			port = json.RawMessage("1")
		}
		j.part(where, object("inbounds", array(object("tag", tag, "protocol", `"socks"`, "listen", listen, "port", port))), false)
	}
	if settings, ok := lookup(list, "streamSettings"); ok {
		j.part(where, benign("streamSettings", settings), false)
	}
	settings, hasSettings := lookup(list, "settings")
	if tun || !hasSettings {
		return
	}
	j.part(where, benign("protocol", protocolRaw, "settings", settings), false)
	if protocol == "vless" || protocol == "trojan" {
		fallbacks, _ := lookup(members(settings), "fallbacks")
		for _, fallback := range elements(fallbacks) {
			j.part(where, benign("protocol", protocolRaw,
				"settings", object("decryption", `"none"`, "fallbacks", array(fallback))), false)
		}
	}
}

func (j *judgement) outbound(where string, raw json.RawMessage, transport interface{}) {
	j.part(where, object("outbounds", array(raw), "transport", transport), true)
	list := members(raw)
	if settings, ok := lookup(list, "streamSettings"); ok {
		j.part(where, object("outbounds", array(object("tag", optional(lookup(list, "tag")),
			"protocol", `"freedom"`, "streamSettings", settings)),
			"transport", transport), false)
	}
}

// apart builds each element of the list under key on its own, put back
// into its section by wrap.
func (j *judgement) apart(label string, list []member, key string, wrap func(elements []byte) []byte) {
	value, _ := lookup(list, key)
	for i, element := range elements(value) {
		j.part(fmt.Sprintf("%s %d", label, i), wrap(array(element)), true)
	}
}

func (j *judgement) routing(raw json.RawMessage) {
	j.part("routing", object("routing", raw), true)
	list := members(raw)
	j.apart("routing rule", list, "rules", func(rules []byte) []byte {
		return object("routing", object("rules", rules))
	})
	if settings, ok := lookup(list, "settings"); ok {
		j.apart("routing settings rule", members(settings), "rules", func(rules []byte) []byte {
			return object("routing", object("settings", object("rules", rules)))
		})
	}
	j.apart("routing balancer", list, "balancers", func(balancers []byte) []byte {
		return object("routing", object("balancers", balancers))
	})
}

func (j *judgement) dns(raw json.RawMessage) {
	j.part("dns", object("dns", raw), true)
	list := members(raw)
	j.apart("dns server", list, "servers", func(servers []byte) []byte {
		return object("dns", object("servers", servers))
	})
	hosts, _ := lookup(list, "hosts")
	for _, host := range members(hosts) {
		j.part("dns host "+quote(host.key), object("dns", object("hosts", object(host.key, host.value))), true)
	}
}

func judge(name string, data []byte) *judgement {
	j := &judgement{name: name, seen: map[string]bool{}}
	lock.Lock()
	sink = j.found
	lock.Unlock()
	defer func() {
		lock.Lock()
		sink = nil
		lock.Unlock()
	}()

	if err := j.load(data, true); err != nil {
		j.refusals = append(j.refusals, "engine refused: "+oneLine(err))
	}
	// The parts are cut from the text as the engine's decoder reads it: its
	// reader drops comments, and the decoder takes the first JSON value.
	var text json.RawMessage
	if json.NewDecoder(&jsonreader.Reader{Reader: bytes.NewReader(data)}).Decode(&text) != nil {
		return j
	}

	top := members(text)
	transport := optional(lookup(top, "transport"))
	for _, m := range top {
		key := strings.ToLower(m.key)
		switch key {
		case "inbounds", "inbounddetour":
			for i, raw := range elements(m.value) {
				j.inbound(fmt.Sprintf("%s %d", m.key, i), raw, transport)
			}
		case "inbound":
			j.inbound(m.key, m.value, transport)
		case "outbounds", "outbounddetour":
			for i, raw := range elements(m.value) {
				j.outbound(fmt.Sprintf("%s %d", m.key, i), raw, transport)
			}
		case "outbound":
			j.outbound(m.key, m.value, transport)
		case "routing":
			j.routing(m.value)
		case "dns":
			j.dns(m.value)
		default:
			j.part(m.key, object(m.key, m.value), true)
		}
	}
	return j
}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: qorl-engine-judge FILE...")
		os.Exit(2)
	}
	if err := installHooks(); err != nil {
		fmt.Fprintln(os.Stderr, "qorl-engine-judge: "+err.Error())
		os.Exit(2)
	}
	status := 0
	for _, name := range os.Args[1:] {
		data, err := ioutil.ReadFile(name)
		if err != nil {
			fmt.Fprintln(os.Stderr, "qorl-engine-judge: cannot read "+name)
			status = 2
			continue
		}
		j := judge(name, data)
		for _, line := range j.refusals {
			fmt.Println(name + ": " + line)
		}
		sort.Strings(j.findings)
		for _, finding := range j.findings {
			fmt.Println(name + ": " + finding)
		}
		if len(j.findings) == 0 {
			fmt.Println(name + ": clean")
		} else if status == 0 {
			status = 1
		}
	}
	os.Exit(status)
}
