package main

// What the engine touches while it loads a configuration, seen from two
// seams: the engine's replaceable data-file reader, and the os package's
// own record of every file open, file lookup and environment read (the
// hook the go tool uses to learn what a test consults).

import (
	"bytes"
	"io"
	"io/ioutil"
	"path/filepath"
	"runtime"
	"strings"
	"sync"
	_ "unsafe" // go:linkname

	"github.com/golang/protobuf/proto"

	"v2ray.com/core/app/router"
	"v2ray.com/core/common/platform"
	"v2ray.com/core/common/platform/filesystem"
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
	// Where the engine's asset search finds the two files (Debian's engine
	// also looks in its own share directories).
	assetFiles = map[string]string{}
	geoData    []byte
)

func report(finding string) {
	lock.Lock()
	s := sink
	lock.Unlock()
	if s != nil {
		s(finding)
	}
}

// The elevated engine runs on Windows, where names differ only in letter
// case name the same file.
func allowedDataFile(path string) bool {
	for _, name := range []string{"geoip.dat", "geosite.dat"} {
		if strings.EqualFold(path, filepath.Join(assetDirectory, name)) || path == assetFiles[name] {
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
	return ioutil.NopCloser(bytes.NewReader(data)), nil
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
	var list router.GeoSiteList
	for n := range geoNames {
		list.Entry = append(list.Entry, &router.GeoSite{CountryCode: n})
	}
	data, err := proto.Marshal(&list)
	if err != nil {
		panic(err)
	}
	geoData = data
	return true
}

type recorder struct{}

// engineOwn tells whether the os call being recorded comes from the
// engine's own settings and asset search (common/platform: its environment
// names, the asset directories it looks in), not from the configuration.
func engineOwn() (bool, string) {
	pcs := make([]uintptr, 32)
	frames := runtime.CallersFrames(pcs[:runtime.Callers(3, pcs)])
	for {
		frame, more := frames.Next()
		name := frame.Function
		if !strings.HasPrefix(name, "internal/testlog.") && !strings.HasPrefix(name, "os.") &&
			!strings.HasPrefix(name, "syscall.") {
			return strings.HasPrefix(name, "v2ray.com/core/common/platform."), name
		}
		if !more {
			return false, ""
		}
	}
}

func (recorder) Open(file string) {
	if !allowedDataFile(file) {
		report("opens the file " + describePath(file))
	}
}

func (recorder) Stat(file string) {
	if own, _ := engineOwn(); !own && !allowedDataFile(file) {
		report("looks up the file " + describePath(file))
	}
}

func (recorder) Chdir(dir string) { report("changes directory to " + quote(dir)) }

func (recorder) Getenv(key string) {
	if own, caller := engineOwn(); !own {
		report("reads the environment variable " + quote(key) + " (" + caller + ")")
	}
}

func installHooks() error {
	if err := setAssetLocation(); err != nil {
		return err
	}
	addGeoName("private")
	filesystem.NewFileReader = readDataFile
	setOSRecorder(recorder{})
	return nil
}

func setAssetLocation() error {
	if err := osSetenv("v2ray.location.asset", assetDirectory); err != nil {
		return err
	}
	for _, name := range []string{"geoip.dat", "geosite.dat"} {
		assetFiles[name] = platform.GetAssetLocation(name)
	}
	return nil
}
