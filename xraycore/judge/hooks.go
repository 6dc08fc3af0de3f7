package main

// What the engine touches while it loads a configuration, seen from three
// seams: the engine's replaceable data-file reader, the os package's own
// record of every file open, file lookup and environment read (the hook
// the go tool uses to learn what a test consults), and the environment
// itself before and after, for what the loading writes there.

import (
	"bytes"
	"io"
	"os"
	"path/filepath"
	"runtime"
	"sort"
	"strings"
	"sync"
	_ "unsafe" // go:linkname

	"google.golang.org/protobuf/proto"

	"github.com/xtls/xray-core/app/router"
	"github.com/xtls/xray-core/common/platform"
	"github.com/xtls/xray-core/common/platform/filesystem"
)

// The asset directory the judged engine is given; nothing is read from it,
// the geo files are made up as the loading asks for lists.
const assetDirectory = "/qorl-assets"

type osRecorder interface {
	Getenv(key string)
	Stat(file string)
	Open(file string)
	Chdir(dir string)
}

//go:linkname setOSRecorder internal/testlog.SetLogger
func setOSRecorder(impl osRecorder)

var (
	lock sync.Mutex
	// Where findings go while a file is judged; nil between files, so
	// that the engine's own start-up is not charged to a configuration.
	sink func(finding string)

	// Every list name the loading has asked for so far, and the geo
	// file that holds all of them.
	geoNames = map[string]bool{}
	geoData  []byte
)

func report(finding string) {
	lock.Lock()
	s := sink
	lock.Unlock()
	if s != nil {
		s(finding)
	}
}

// foldASCII lowers ASCII letters only: Windows takes "GeoIP.dat" for
// "geoip.dat", but no case rule of Go's stands for the file system's.
func foldASCII(s string) string {
	b := []byte(s)
	for i, c := range b {
		if c >= 'A' && c <= 'Z' {
			b[i] = c + 'a' - 'A'
		}
	}
	return string(b)
}

func allowedDataFile(path string) bool {
	for _, name := range []string{"geoip.dat", "geosite.dat"} {
		if foldASCII(path) == filepath.Join(assetDirectory, name) {
			return true
		}
	}
	return false
}

func describePath(path string) string {
	if rest := strings.TrimPrefix(path, assetDirectory+"/"); rest != path {
		return quote(rest) + " in the asset directory"
	}
	return quote(path) + " outside the asset directory " + quote(assetDirectory)
}

// Any file the engine asks for gets the made-up geo data, so that loading
// goes on past a file it should never have read.
func readDataFile(path string) (io.ReadCloser, error) {
	if !allowedDataFile(path) {
		report("reads the file " + describePath(path))
	}
	lock.Lock()
	data := geoData
	lock.Unlock()
	return io.NopCloser(bytes.NewReader(data)), nil
}

// addGeoName makes name a list of every geo file; false if it was one.
func addGeoName(name string) bool {
	lock.Lock()
	defer lock.Unlock()
	if geoNames[name] {
		return false
	}
	geoNames[name] = true
	// A GeoIP and a GeoSite entry share field 1, the list name, so one
	// text of empty lists reads as either file.
	names := make([]string, 0, len(geoNames))
	for n := range geoNames {
		names = append(names, n)
	}
	sort.Strings(names)
	var list router.GeoSiteList
	for _, n := range names {
		list.Entry = append(list.Entry, &router.GeoSite{CountryCode: n})
	}
	data, err := proto.Marshal(&list)
	if err != nil {
		panic(err)
	}
	geoData = data
	return true
}

// The engine's own settings: names it reads for itself, whatever the
// configuration says.
var engineOwnNames = func() map[string]bool {
	names := map[string]bool{}
	for _, name := range []string{
		platform.ConfigLocation, platform.ConfdirLocation, platform.AssetLocation, platform.CertLocation,
		platform.UseReadV, platform.UseFreedomSplice, platform.UseVmessPadding, platform.UseCone,
		platform.BufferSize, platform.BrowserDialerAddress, platform.XUDPLog, platform.XUDPBaseKey,
		platform.TunFdKey, platform.MphCachePath,
	} {
		names[name] = true
		names[platform.NormalizeEnvName(name)] = true
	}
	return names
}()

// Functions of the configuration reader that read a variable the
// configuration names ("env:NAME").
var configEnvReaders = []string{
	"github.com/xtls/xray-core/infra/conf.parseStringPort",
	"github.com/xtls/xray-core/infra/conf.(*Address).UnmarshalJSON",
}

// caller is the first function past the os and testlog frames; fromConfig
// says whether a reader of "env:" names is on the stack.
func caller() (name string, fromConfig bool) {
	pcs := make([]uintptr, 48)
	frames := runtime.CallersFrames(pcs[:runtime.Callers(3, pcs)])
	for {
		frame, more := frames.Next()
		f := frame.Function
		if name == "" && !strings.HasPrefix(f, "internal/testlog.") && !strings.HasPrefix(f, "os.") &&
			!strings.HasPrefix(f, "syscall.") {
			name = f
		}
		for _, reader := range configEnvReaders {
			if f == reader {
				fromConfig = true
			}
		}
		if !more {
			return name, fromConfig
		}
	}
}

type recorder struct{}

func (recorder) Open(file string) {
	if !allowedDataFile(file) {
		report("opens the file " + describePath(file))
	}
}

// The engine's asset search looks the two files up in a few places.
func (recorder) Stat(file string) {
	if name, _ := caller(); name != "github.com/xtls/xray-core/common/platform.GetAssetLocation" &&
		!allowedDataFile(file) {
		report("looks up the file " + describePath(file))
	}
}

func (recorder) Chdir(dir string) { report("changes directory to " + quote(dir)) }

func (recorder) Getenv(key string) {
	if name, fromConfig := caller(); fromConfig || !engineOwnNames[key] {
		report("reads the environment variable " + quote(key) + " (" + name + ")")
	}
}

// environment is the process's environment as a set of NAME=VALUE.
func environment() map[string]bool {
	set := map[string]bool{}
	for _, entry := range os.Environ() {
		set[entry] = true
	}
	return set
}

// restoreEnvironment reports what the loading set or removed since before,
// and puts the environment back, so that the next part starts from it.
func restoreEnvironment(before map[string]bool, found func(string)) {
	after := environment()
	for entry := range after {
		if !before[entry] {
			found("sets the environment variable " + quote(entry))
			name, _, _ := strings.Cut(entry, "=")
			os.Unsetenv(name)
		}
	}
	for entry := range before {
		if !after[entry] {
			found("removes or changes the environment variable " + quote(entry))
			name, value, _ := strings.Cut(entry, "=")
			os.Setenv(name, value)
		}
	}
}

func installHooks() error {
	if err := os.Setenv(platform.AssetLocation, assetDirectory); err != nil {
		return err
	}
	addGeoName("PRIVATE")
	filesystem.NewFileReader = readDataFile
	setOSRecorder(recorder{})
	return nil
}
