package main

// One configuration judged whole and in parts: a refusal stops the reader
// half way, so each inbound (and apart from it its listen address, stream,
// settings and each fallback), outbound, routing rule and balancer, name
// server, host entry and other section is also built on its own.

import (
	"bytes"
	"encoding/json"
	"fmt"
	"runtime"
	"strings"

	core "github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/common/errors"
	"github.com/xtls/xray-core/infra/conf"
	jsonreader "github.com/xtls/xray-core/infra/conf/json"
	"github.com/xtls/xray-core/infra/conf/serial"
)

type judgement struct {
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
	at := strings.Index(text, "code not found in ")
	if at < 0 {
		return "", false
	}
	rest := text[at+len("code not found in "):]
	// The file name has no colon: the reader splits "ext:" on colons.
	colon := strings.Index(rest, ": ")
	if colon < 0 {
		return "", false
	}
	return rest[colon+2:], true
}

// panicSite names the engine's function where the panic being recovered
// began, and its line.
func panicSite() string {
	pcs := make([]uintptr, 64)
	frames := runtime.CallersFrames(pcs[:runtime.Callers(2, pcs)])
	for {
		frame, more := frames.Next()
		if strings.HasPrefix(frame.Function, "github.com/xtls/xray-core/") {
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

// withoutSideEffects drops from a built configuration what creating the
// instance would do to this machine: the tun adapter (made when the
// instance is created) and the log (its file opened then); both are judged
// from the built messages already.
func withoutSideEffects(config *core.Config) {
	var inbounds []*core.InboundHandlerConfig
	for _, inbound := range config.Inbound {
		if inbound.ProxySettings == nil || inbound.ProxySettings.Type != "xray.proxy.tun.Config" {
			inbounds = append(inbounds, inbound)
		}
	}
	config.Inbound = inbounds
	apps := config.App[:0]
	for _, app := range config.App {
		if app.Type != "xray.app.log.Config" {
			apps = append(apps, app)
		}
	}
	config.App = apps
}

// load decodes and builds one text as the engine does; with create it also
// creates the instance (its features, no start). Geo lists the loading
// asks for are made up and the text loaded again. A panic is a finding,
// and leaves no error.
func (j *judgement) load(text []byte, create bool) error {
	defer j.survivePanic()
	before := environment()
	defer restoreEnvironment(before, j.found)
	for {
		config, err := serial.DecodeJSONConfig(bytes.NewReader(text))
		if err != nil {
			return err
		}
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
		withoutSideEffects(built)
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


// listen judges a listen value as the reader decodes it, asking the
// Windows question the built handler cannot answer on Linux.
func (j *judgement) listen(at string, raw json.RawMessage) {
	defer j.survivePanic()
	var address conf.Address
	if json.Unmarshal(raw, &address) != nil || address.Address == nil || !address.Family().IsDomain() {
		return
	}
	if domain := address.Domain(); listensOnSocket(domain) {
		j.found(at + " listens on the Unix socket " + quote(domain))
	}
}

func (j *judgement) inboundListen(raw json.RawMessage) {
	list := members(raw)
	listen, ok := lookup(list, "listen")
	if !ok {
		return
	}
	var tag string
	if raw, ok := lookup(list, "tag"); ok {
		_ = json.Unmarshal(raw, &tag)
	}
	j.listen(handler("inbound", tag), listen)
}

// inbound builds an inbound whole, and its listen address, stream and
// proxy settings each beside a harmless rest, so that an error in one does
// not hide the others.
func (j *judgement) inbound(where string, raw json.RawMessage) {
	j.part(where, object("inbounds", array(raw)), true)
	list := members(raw)
	protocolRaw, _ := lookup(list, "protocol")
	var protocol string
	_ = json.Unmarshal(protocolRaw, &protocol)
	protocol = strings.ToLower(protocol)
	tag, hasTag := lookup(list, "tag")
	benign := func(extra ...interface{}) []byte {
		pairs := append([]interface{}{"tag", optional(tag, hasTag), "protocol", `"socks"`, "listen", `"127.0.0.1"`, "port", "1"}, extra...)
		return object("inbounds", array(object(pairs...)))
	}
	if listen, ok := lookup(list, "listen"); ok {
		j.inboundListen(raw)
		port, hasPort := lookup(list, "port")
		if !hasPort {
			port = json.RawMessage("1")
		}
		j.part(where, object("inbounds", array(object("tag", optional(tag, hasTag), "protocol", `"socks"`, "listen", listen, "port", port))), false)
	}
	if settings, ok := lookup(list, "streamSettings"); ok {
		j.part(where, benign("streamSettings", settings), false)
	}
	settings, hasSettings := lookup(list, "settings")
	if !hasSettings {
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

func (j *judgement) outbound(where string, raw json.RawMessage) {
	j.part(where, object("outbounds", array(raw)), true)
	list := members(raw)
	if settings, ok := lookup(list, "streamSettings"); ok {
		j.part(where, object("outbounds", array(object("tag", optional(lookup(list, "tag")),
			"protocol", `"freedom"`, "streamSettings", settings))), false)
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

func judge(data []byte) *judgement {
	j := &judgement{seen: map[string]bool{}}
	var text json.RawMessage
	readable := json.NewDecoder(&jsonreader.Reader{Reader: bytes.NewReader(data)}).Decode(&text) == nil
	if readable {
		seedGeoNamesOf(text)
	}
	lock.Lock()
	sink = j.found
	lock.Unlock()
	defer func() {
		lock.Lock()
		sink = nil
		lock.Unlock()
	}()

	err := j.load(data, true)
	if err != nil {
		j.refusals = append(j.refusals, "engine refused: "+oneLine(err))
	}
	// The parts are cut from the text as the engine's decoder reads it: its
	// reader drops comments, and the decoder takes the first JSON value.
	if !readable {
		return j
	}
	// A whole that loaded has built every part already; the listen
	// addresses still get the Windows question.
	whole := err == nil && !j.panicked
	for _, m := range members(text) {
		if whole {
			if strings.EqualFold(m.key, "inbounds") {
				for _, raw := range elements(m.value) {
					j.inboundListen(raw)
				}
			}
			continue
		}
		switch strings.ToLower(m.key) {
		case "inbounds":
			for i, raw := range elements(m.value) {
				j.inbound(fmt.Sprintf("%s %d", m.key, i), raw)
			}
		case "outbounds":
			for i, raw := range elements(m.value) {
				j.outbound(fmt.Sprintf("%s %d", m.key, i), raw)
			}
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
